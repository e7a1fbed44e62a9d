// The GTK backend's test seams: WebDriver automation (--automation), a
// script run in the page without WebDriver (--page-script <body>), closing the
// windows for test_close_windows, the native notice's text printed whenever
// it is on screen (no page is there to ask then), and start-up failures forced by
// FOLVANE_TEST_FAIL_AT (app or window). The switches are read by the start-up
// seams (app/seams/test_seams.cpp).
#include "app/test_switches.hpp"
#include "platform/gtk/gtk.backend.hpp"
#include "platform/gtk/gtk.object_ptr.hpp"
#include "platform/gtk/gtk.seams.hpp"

#include <cstdio>
#include <string>

namespace folvane {
namespace {

bool page_script_running = false;
bool close_after_page_script = false;

void close_windows() {
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()));
  for (GList* window = windows; window != nullptr; window = window->next) {
    gtk_window_close(GTK_WINDOW(window->data));
  }
}

// WebKitWebDriver starts the program and drives its window.

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer backend) {
  return static_cast<platform::gtk::GtkBackend*>(backend)->automation_web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer backend) {
  const platform::AppInfo& info = static_cast<platform::gtk::GtkBackend*>(backend)->app_info();
  WebKitApplicationInfo* application = webkit_application_info_new();
  webkit_application_info_set_name(application, info.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(info.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(application, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, application);
  webkit_application_info_unref(application);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), backend);
}

// The command line's script, run once the page has loaded.

void print_page_script_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  const auto value = platform::gtk::GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                            &error));
  if (!value) {
    std::printf("page-script error: %s\n", error->message);
    g_error_free(error);
  } else {
    char* text = jsc_value_to_json(value.get(), 0);
    std::printf("page-script result: %s\n", text != nullptr ? text : "undefined");
    g_free(text);
  }
  std::fflush(stdout);
  page_script_running = false;
  if (close_after_page_script) {
    close_windows();
  }
}

struct PageScript {
  std::string body;
  int loads = 0;
};

// Runs the script after every load of the page, reloads included; the body
// sees the load's number (1 for the first) as `load`.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) {
    return;
  }
  auto* script = static_cast<PageScript*>(data);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "load", "i", ++script->loads);
  page_script_running = true;
  webkit_web_view_call_async_javascript_function(web_view, script->body.c_str(), -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, print_page_script_result, nullptr);
}

// "native notice: <text>" while the notice is mapped, "native notice hidden" once it goes.
void print_notice(GtkLabel* notice) {
  if (gtk_widget_get_mapped(GTK_WIDGET(notice))) {
    std::printf("native notice: %s\n", gtk_label_get_text(notice));
  } else {
    std::printf("native notice hidden\n");
  }
  std::fflush(stdout);
}

} // namespace

void test_switches::close_windows_soon() {
  if (page_script_running) {
    close_after_page_script = true;
  } else {
    g_idle_add_once([](gpointer) { close_windows(); }, nullptr);
  }
}

namespace platform::gtk {

std::optional<std::string> seams::forced_failure(std::string_view step) {
  if (step == "app" && test_switches::fails_at("app")) {
    return "the event loop could not be created (forced by the test build)";
  }
  if (step == "window" && test_switches::fails_at("window")) {
    return "the window could not be created (forced by the test build)";
  }
  return std::nullopt;
}

bool seams::automated() {
  return test_switches::automation();
}

void seams::prepare_web_context(WebKitWebContext* context, GtkBackend& backend) {
  if (test_switches::automation()) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &backend);
  }
}

void seams::prepare_web_view(WebKitWebView* web_view) {
  if (test_switches::page_script().empty()) {
    return;
  }
  g_signal_connect_data(
      web_view, "load-changed", G_CALLBACK(on_load_changed),
      new PageScript{test_switches::page_script()},
      [](gpointer data, GClosure*) { delete static_cast<PageScript*>(data); }, GConnectFlags(0));
}

void seams::watch_notice(GtkLabel* notice) {
  const auto print = G_CALLBACK(+[](GtkLabel* label) { print_notice(label); });
  g_signal_connect(notice, "map", print, nullptr);
  g_signal_connect(notice, "unmap", print, nullptr);
  g_signal_connect(notice, "notify::label", G_CALLBACK(+[](GtkLabel* label, GParamSpec*) {
                     if (gtk_widget_get_mapped(GTK_WIDGET(label))) {
                       print_notice(label);
                     }
                   }),
                   nullptr);
}

} // namespace platform::gtk
} // namespace folvane

// The test build's seams: WebDriver automation (--automation), a script run
// in the page without WebDriver (--page-script <body>), dialogs answered from
// a script the tests queue through the bridge, a command that closes the
// windows (test_close_windows), the kept snapshot's size
// (test_snapshot_summary), and start-up failures forced by
// FOLVANE_TEST_FAIL_AT (thread, context, app or window).
#include "app/seams.hpp"
#include "platform/gtk/gtk.backend.hpp"
#include "platform/gtk/gtk.seams.hpp"

#include "core/log.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string_view>

namespace folvane {
namespace {

using nlohmann::json;

bool automation_requested = false;
std::string page_script_source;
bool page_script_running = false;
bool close_after_page_script = false;
std::deque<json> queued_answers;
json dialog_log = json::array();

bool fail_at(std::string_view step) {
  const char* value = std::getenv("FOLVANE_TEST_FAIL_AT");
  return value != nullptr && step == value;
}

void close_windows() {
  GList* windows = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default()));
  for (GList* window = windows; window != nullptr; window = window->next) {
    gtk_window_close(GTK_WINDOW(window->data));
  }
}

// After the answer has gone, and after the page script's result has been
// printed when the page script asked.
void close_windows_soon() {
  if (page_script_running) {
    close_after_page_script = true;
  } else {
    g_idle_add_once([](gpointer) { close_windows(); }, nullptr);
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
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    std::printf("page-script error: %s\n", error->message);
    g_error_free(error);
  } else {
    char* text = jsc_value_to_json(value, 0);
    std::printf("page-script result: %s\n", text != nullptr ? text : "undefined");
    g_free(text);
    g_object_unref(value);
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

} // namespace

void seams::take_command_line(int argc, char** argv) {
  // Test runs keep the debug lines, such as the paths served the document instead.
  log::set_level(log::Level::debug);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument == "--automation") {
      automation_requested = true;
    } else if (argument == "--page-script" && i + 1 < argc) {
      page_script_source = argv[++i];
    }
  }
}

void seams::before_context() {
  if (fail_at("context")) {
    throw std::runtime_error("the context could not be generated (forced by the test build)");
  }
}

int seams::thread_start_error() {
  return fail_at("thread") ? EAGAIN : 0;
}

plugins::DialogAnswerer seams::scripted_dialogs() {
  return [](std::string_view command, const json& options, const shell::Responder& respond) {
    dialog_log.push_back(
        {{"command", "plugin:dialog|" + std::string(command)}, {"options", options}});
    if (queued_answers.empty()) {
      return false;
    }
    json answer = std::move(queued_answers.front());
    queued_answers.pop_front();
    respond.resolve_json(answer.dump());
    return true;
  };
}

bool seams::handle_test_command(const shell::Call& call, const shell::Responder& respond,
                                const recovery::Session& recovery) {
  if (call.command == "test_queue_dialog_answers") {
    json args = json::parse(call.payload.json, nullptr, false);
    if (args.is_object() && args.contains("answers") && args["answers"].is_array()) {
      for (json& answer : args["answers"]) {
        queued_answers.push_back(std::move(answer));
      }
    }
    respond.resolve_json("null");
    return true;
  }
  if (call.command == "test_snapshot_summary") {
    const snapshot::Summary summary = recovery.summary();
    json answer = {{"snapshot", json::parse(recovery.snapshot_json())},
                   {"images", summary.images},
                   {"imageBytes", summary.image_bytes}};
    respond.resolve_json(answer.dump());
    return true;
  }
  if (call.command == "test_dialog_log") {
    respond.resolve_json(dialog_log.dump());
    return true;
  }
  // Closes the windows as a window manager's close button does, for displays
  // with nobody to ask (a headless Wayland compositor).
  if (call.command == "test_close_windows") {
    respond.resolve_json("null");
    close_windows_soon();
    return true;
  }
  return false;
}

namespace platform::gtk {

std::optional<std::string> seams::forced_failure(std::string_view step) {
  if (step == "app" && fail_at("app")) {
    return "the event loop could not be created (forced by the test build)";
  }
  if (step == "window" && fail_at("window")) {
    return "the window could not be created (forced by the test build)";
  }
  return std::nullopt;
}

bool seams::automated() {
  return automation_requested;
}

void seams::prepare_web_context(WebKitWebContext* context, GtkBackend& backend) {
  if (automation_requested) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &backend);
  }
}

void seams::prepare_web_view(WebKitWebView* web_view) {
  if (page_script_source.empty()) {
    return;
  }
  g_signal_connect_data(
      web_view, "load-changed", G_CALLBACK(on_load_changed), new PageScript{page_script_source},
      [](gpointer data, GClosure*) { delete static_cast<PageScript*>(data); }, GConnectFlags(0));
}

} // namespace platform::gtk
} // namespace folvane

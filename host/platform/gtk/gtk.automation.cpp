// Test builds: WebKitWebDriver starts the program and drives its window, or a
// script given on the command line runs in the page.
#include "platform/gtk/gtk.backend.hpp"

#if FOLVANE_TEST_BUILD

#include <cstdio>
#include <string>

namespace folvane::platform::gtk {
namespace {

// Gives the driver the view of a window that is already open instead of making a new one; null
// while there is no window.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer backend) {
  return static_cast<GtkBackend*>(backend)->automation_web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer backend) {
  const AppInfo& info = static_cast<GtkBackend*>(backend)->app_info();
  WebKitApplicationInfo* application = webkit_application_info_new();
  webkit_application_info_set_name(application, info.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Fields that cannot be read keep their zero, so "1.4" is reported as 1.4.0.
  std::sscanf(info.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(application, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, application);
  webkit_application_info_unref(application);
  // The session exists only from this signal on, so its request for a view is connected here
  // rather than in enable_automation.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), backend);
}

void print_page_script_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  // A null value means the call failed and error is set; a script that returns nothing still gives
  // a value, for which jsc_value_to_json returns null.
  if (value == nullptr) {
    std::printf("page-script error: %s\n", error->message);
    g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    std::printf("page-script result: %s\n", json != nullptr ? json : "undefined");
    g_free(json);
    g_object_unref(value);
  }
  // Output to a pipe is buffered in blocks, so without the flush a waiting reader would not see
  // the line until much later.
  std::fflush(stdout);
}

// Belongs to the signal connection on the web view, so the count lasts across reloads.
struct PageScript {
  std::string body;
  int loads = 0;
};

// Runs the script after every load of the page, reloads included; the body
// sees the load's number (1 for the first) as `load`.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  // The signal also fires when a load starts and is committed; running on those would count one
  // load several times.
  if (event != WEBKIT_LOAD_FINISHED) {
    return;
  }
  auto* script = static_cast<PageScript*>(data);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "load", "i", ++script->loads);
  // The text is run as the body of an async function, so it can use await and hands its result
  // back with return. The length -1 means the text ends at its null.
  webkit_web_view_call_async_javascript_function(web_view, script->body.c_str(), -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, print_page_script_result, nullptr);
}

} // namespace

void run_page_script_once_loaded(WebKitWebView* web_view, const std::string& script) {
  // The closure's destroy notify frees the script when the handler is disconnected or the view
  // goes away, so the caller keeps nothing.
  g_signal_connect_data(
      web_view, "load-changed", G_CALLBACK(on_load_changed), new PageScript{script},
      [](gpointer data, GClosure*) { delete static_cast<PageScript*>(data); }, GConnectFlags(0));
}

void enable_automation(WebKitWebContext* context, GtkBackend* backend) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), backend);
}

} // namespace folvane::platform::gtk

#endif

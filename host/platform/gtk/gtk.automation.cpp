// Test builds: WebKitWebDriver starts the program and drives its window.
#include "platform/gtk/gtk.backend.hpp"

#if FOLVANE_TEST_BUILD

#include <cstdio>

namespace folvane::platform::gtk {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer backend) {
  return static_cast<GtkBackend*>(backend)->automation_web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer backend) {
  const AppInfo& info = static_cast<GtkBackend*>(backend)->app_info();
  WebKitApplicationInfo* application = webkit_application_info_new();
  webkit_application_info_set_name(application, info.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(info.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(application, guint64(major), guint64(minor), guint64(micro));
  webkit_automation_session_set_application_info(session, application);
  webkit_application_info_unref(application);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), backend);
}

} // namespace

void enable_automation(WebKitWebContext* context, GtkBackend* backend) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), backend);
}

} // namespace folvane::platform::gtk

#endif

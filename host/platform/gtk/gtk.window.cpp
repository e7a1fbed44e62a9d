// The window: a GtkApplicationWindow holding one WebKitWebView whose pages
// come from our scheme.
#include "core/gate/own_pages.hpp"
#include "platform/gtk/gtk.backend.hpp"
#include "platform/gtk/gtk.object_ptr.hpp"
#include "platform/gtk/gtk.seams.hpp"

#include <string>

namespace folvane::platform::gtk {
namespace {

GObjectPtr<WebKitUserContentManager> content_manager_with(const std::vector<std::string>& scripts) {
  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const std::string& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager.get(), script);
    webkit_user_script_unref(script);
  }
  return manager;
}

GObjectPtr<WebKitSettings> page_settings(bool software_gl) {
  // No file-URL access: file contents reach pages only through read_file.
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new_with_settings(
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr));
  if (software_gl) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

void set_icon(GtkWindow* window, const RgbaImage& icon) {
  GBytes* pixels = g_bytes_new_static(icon.pixels.data(), icon.pixels.size());
  const auto texture = GObjectPtr<GdkTexture>::adopt(
      gdk_memory_texture_new(icon.width, icon.height, GDK_MEMORY_R8G8B8A8, pixels, icon.width * 4));
  g_bytes_unref(pixels);
  GList* textures = g_list_append(nullptr, texture.get());
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(gtk_native_get_surface(GTK_NATIVE(window))), textures);
  g_list_free(textures);
}

// What the window adds above and below the web view: the menu bar, which
// lives inside the window on this platform, and the title bar when the window
// draws its own (Wayland, composited X11). Known once the window is realized.
int chrome_height(GtkWidget* window, GtkWidget* web_view, int width) {
  int window_minimum = 0;
  int view_minimum = 0;
  gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, width, &window_minimum, nullptr, nullptr,
                     nullptr);
  gtk_widget_measure(web_view, GTK_ORIENTATION_VERTICAL, width, &view_minimum, nullptr, nullptr,
                     nullptr);
  return window_minimum - view_minimum;
}

// The policy cannot tell the main frame from the frames inside it, so the rule
// holds for every frame: nothing but the editor's own page loads (a reload of
// it too, which the recovery after a crash needs), and no window opens. Links,
// addresses set by script, other addresses of the program's own origin and
// dropped files go nowhere, and the editor with its unsaved work stays.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer page) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_own_page(uri, static_cast<const char*>(page))) {
      return FALSE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void keep_on_own_page(WebKitWebView* web_view, const std::string& url) {
  g_signal_connect_data(
      web_view, "decide-policy", G_CALLBACK(on_decide_policy), g_strdup(page_address(url).c_str()),
      [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
}

} // namespace

std::optional<std::string> GtkBackend::create_window(const WindowSpec& spec) {
  if (auto failure = seams::forced_failure("window")) {
    return failure;
  }
  if (windows_.contains(spec.label)) {
    return "a window labelled " + spec.label + " already exists";
  }
  if (!network_session_) {
    // Nothing is persisted between runs.
    network_session_ =
        GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
  }
  const auto manager = content_manager_with(spec.user_scripts);
  const auto settings = page_settings(software_gl_);
  auto* web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "network-session",
                   network_session_.get(), "user-content-manager", manager.get(), "settings",
                   settings.get(), "is-controlled-by-automation", seams::automated(), nullptr));
  g_signal_connect(web_view, "run-file-chooser",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitFileChooserRequest* chooser,
                                  gpointer self) -> gboolean {
                     return static_cast<GtkBackend*>(self)->on_file_chooser(view, chooser);
                   }),
                   this);
  keep_on_own_page(web_view, spec.url);
  seams::prepare_web_view(web_view);
  watch_web_process(web_view);

  GtkWidget* window = gtk_application_window_new(app_.get());
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  gtk_widget_set_hexpand(GTK_WIDGET(web_view), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(web_view), TRUE);
  // The overlay carries the notice shown while the page is gone for long.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(web_view));
  gtk_window_set_child(GTK_WINDOW(window), overlay);
  install_window_actions(GTK_APPLICATION_WINDOW(window), web_view);
  route_keyboard(GTK_APPLICATION_WINDOW(window), web_view);

  windows_[spec.label] = {GTK_WINDOW(window), web_view};
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](GtkBackend* self, GtkWidget* gone) {
                             std::erase_if(self->windows_, [gone](const auto& entry) {
                               return GTK_WIDGET(entry.second.window) == gone;
                             });
                           }),
                           this);

  gtk_widget_realize(window);
  give_memory_back_when_painting_stops(window);
  // The web view keeps the configured inner size.
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width,
                              spec.height +
                                  chrome_height(window, GTK_WIDGET(web_view), spec.width));
  set_icon(GTK_WINDOW(window), spec.icon);
  webkit_web_view_load_uri(web_view, spec.url.c_str());
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(web_view));
  return std::nullopt;
}

} // namespace folvane::platform::gtk

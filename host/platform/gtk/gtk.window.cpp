// The window: a GtkApplicationWindow holding one WebKitWebView whose pages
// come from our scheme.
#include "platform/gtk/gtk.backend.hpp"

namespace folvane::platform::gtk {
namespace {

WebKitUserContentManager* content_manager_with(const std::vector<std::string>& scripts) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const std::string& source : scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  return manager;
}

WebKitSettings* page_settings() {
  // No file-URL access: file contents reach pages only through read_file.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  static const bool software_gl = gl_renders_in_software(gdk_display_get_default());
  if (software_gl) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

void set_icon(GtkWindow* window, const RgbaImage& icon) {
  GBytes* pixels = g_bytes_new_static(icon.pixels.data(), icon.pixels.size());
  GdkTexture* texture =
      gdk_memory_texture_new(icon.width, icon.height, GDK_MEMORY_R8G8B8A8, pixels, icon.width * 4);
  g_bytes_unref(pixels);
  GList* textures = g_list_append(nullptr, texture);
  gdk_toplevel_set_icon_list(GDK_TOPLEVEL(gtk_native_get_surface(GTK_NATIVE(window))), textures);
  g_list_free(textures);
  g_object_unref(texture);
}

// The menu bar lives inside the window on this platform, so the window grows
// by its height to keep the web view at the configured inner size.
int menubar_height() {
  GtkWidget* probe = gtk_popover_menu_bar_new_from_model(
      gtk_application_get_menubar(GTK_APPLICATION(g_application_get_default())));
  g_object_ref_sink(probe);
  int minimum = 0;
  int natural = 0;
  gtk_widget_measure(probe, GTK_ORIENTATION_VERTICAL, -1, &minimum, &natural, nullptr, nullptr);
  g_object_unref(probe);
  return natural;
}

} // namespace

std::optional<std::string> GtkBackend::create_window(const WindowSpec& spec) {
  if (windows_.contains(spec.label)) {
    return "a window labelled " + spec.label + " already exists";
  }
  if (network_session_ == nullptr) {
    // Nothing is persisted between runs.
    network_session_ = webkit_network_session_new_ephemeral();
  }
  WebKitUserContentManager* manager = content_manager_with(spec.user_scripts);
  WebKitSettings* settings = page_settings();
  auto* web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "network-session",
                   network_session_, "user-content-manager", manager, "settings", settings,
                   "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  g_signal_connect(web_view, "run-file-chooser",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitFileChooserRequest* chooser,
                                  gpointer data) -> gboolean {
                     return static_cast<FileHandoffs*>(data)->on_file_chooser(view, chooser);
                   }),
                   &file_handoffs_);
  watch_web_process(web_view);
#if FOLVANE_TEST_BUILD
  if (!options_.page_script.empty()) {
    run_page_script_once_loaded(web_view, options_.page_script);
  }
#endif

  GtkWidget* window = gtk_application_window_new(app_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height + menubar_height());
  gtk_widget_set_hexpand(GTK_WIDGET(web_view), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(web_view), TRUE);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(web_view));
  install_window_actions(GTK_APPLICATION_WINDOW(window), web_view);

  windows_[spec.label] = {GTK_WINDOW(window), web_view};
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(+[](GtkBackend* self, GtkWidget* gone) {
                             std::erase_if(self->windows_, [gone](const auto& entry) {
                               return GTK_WIDGET(entry.second.window) == gone;
                             });
                           }),
                           this);

  gtk_widget_realize(window);
  set_icon(GTK_WINDOW(window), spec.icon);
  webkit_web_view_load_uri(web_view, spec.url.c_str());
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(GTK_WIDGET(web_view));
  return std::nullopt;
}

} // namespace folvane::platform::gtk

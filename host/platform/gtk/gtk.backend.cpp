/*
 * Runs the GTK application and keeps its windows in a map by label, through which dialogs, state
 * queries and maximizing find their window. initialize has to succeed before run, as it creates
 * the application and connects its signals. run stores the hooks and enters the main loop,
 * activation then calls on_ready, and an error from there quits the loop and is returned beside
 * the exit status. The web context is made on first use and passes requests for the program's own
 * scheme to handle_scheme_request.
 */
#include "platform/gtk/gtk.backend.hpp"

#include "platform/gtk/gtk.seams.hpp"

#include <gdk/x11/gdkx.h>

namespace folvane::platform::gtk {
namespace {

// Launchers find a window's desktop entry by the window's class on X11 and by
// its application id on Wayland; both are the application id, which also
// names the desktop entry.
void name_windows_after(const std::string& id) {
  g_set_prgname(id.c_str());
  GdkDisplay* display = gdk_display_get_default();
  // The X11 call is valid only for an X11 display, and GDK may have opened a Wayland one. The
  // display has to be open by now, which is why initialize calls this after gtk_init_check.
  if (GDK_IS_X11_DISPLAY(display)) {
    gdk_x11_display_set_program_class(display, id.c_str());
  }
}

} // namespace

// The callback reads hooks_ when a request is passed on, not when it is built, so it uses the
// hooks that run stores later. It captures this, so the backend must stay at one address.
GtkBackend::GtkBackend(BackendOptions options)
    : options_(std::move(options)), arrivals_([this](SchemeRequest request, Respond respond) {
        hooks_.on_scheme_request(std::move(request), respond);
      }) {}

std::optional<std::string> GtkBackend::initialize(const AppInfo& info) {
  // Kept before anything else because the startup handler reads info_ later, from inside the main
  // loop.
  info_ = info;
  if (auto failure = seams::forced_failure("app")) {
    return failure;
  }
  if (!gtk_init_check()) {
    return "cannot open a display for the window";
  }
  name_windows_after(info.id);
  software_gl_ = gl_renders_in_software(gdk_display_get_default());
  if (software_gl_) {
    draw_windows_with_cairo();
  }
  // Each process is independent: starting the program twice gives two windows.
  app_ = GObjectPtr<GtkApplication>::adopt(
      gtk_application_new(info.id.c_str(), G_APPLICATION_NON_UNIQUE));
  if (!app_) {
    return "cannot create the application";
  }
  g_set_application_name(info.name.c_str());
  // GTK emits startup once, before the first activate, so the menu is in place when on_ready runs.
  // Both handlers hold a plain pointer to the backend, which therefore has to outlive the
  // application's run.
  g_signal_connect_swapped(
      app_.get(), "startup",
      G_CALLBACK(+[](GtkBackend* self) { install_app_menu(self->app_.get(), self->info_); }), this);
  g_signal_connect_swapped(app_.get(), "activate",
                           G_CALLBACK(+[](GtkBackend* self) { self->on_activate(); }), this);
  return std::nullopt;
}

void GtkBackend::on_activate() {
  // Quitting carries no exit status of its own, so the error is kept in setup_error_ for run to
  // return.
  if (setup_error_ = hooks_.on_ready(); setup_error_) {
    g_application_quit(G_APPLICATION(app_.get()));
  }
}

Backend::RunEnd GtkBackend::run(Hooks hooks) {
  // Activation happens inside g_application_run and calls on_ready, so the hooks have to be stored
  // first. The call blocks until the application ends.
  hooks_ = std::move(hooks);
  // No arguments: the command line never reaches GTK.
  int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
  return {status, setup_error_};
}

WebKitWebContext* GtkBackend::web_context() {
  // Later calls share the first context, so the scheme is registered once and handled alike for
  // every view made from it.
  if (web_context_) {
    return web_context_.get();
  }
  web_context_ = new_web_context_with_memory_limit(options_.web_process_memory_limit_mib);
  webkit_web_context_register_uri_scheme(
      web_context_.get(), options_.scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkBackend*>(self)->handle_scheme_request(request);
      },
      this, nullptr);
  // Secure and CORS-enabled, so that module scripts, the module worker and
  // fetch work from our pages.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());
  seams::prepare_web_context(web_context_.get(), *this);
  return web_context_.get();
}

// The map is keyed by label, so finding a view means a walk through the windows; a view that is in
// none of them gives an empty label.
std::string GtkBackend::label_of(WebKitWebView* web_view) const {
  for (const auto& [label, window] : windows_) {
    if (window.web_view == web_view) {
      return label;
    }
  }
  return {};
}

WebKitWebView* GtkBackend::automation_web_view() const {
  // The map is sorted by label, so with windows "main" and "about" this is the view of "about",
  // whichever was opened first.
  return windows_.empty() ? nullptr : windows_.begin()->second.web_view;
}

// An unknown label gives null, which the dialog functions receive as their parent and
// toggle_maximize reports as false.
GtkWindow* GtkBackend::parent_for(const std::string& label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.window;
}

void GtkBackend::show_file_dialog(const std::string& window_label, FileDialogRequest request,
                                  std::function<void(FileDialogAnswer)> done) {
  run_file_dialog(parent_for(window_label), std::move(request), std::move(done));
}

void GtkBackend::show_message_dialog(const std::string& window_label, MessageDialogRequest request,
                                     std::function<void(std::optional<int>)> done) {
  run_message_dialog(parent_for(window_label), std::move(request), std::move(done));
}

std::optional<std::string> GtkBackend::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return std::nullopt;
  }
  // The message belongs to the error, so it is copied before the error is freed.
  std::string text = error->message;
  g_error_free(error);
  return text;
}

std::optional<WindowState> GtkBackend::window_state(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) {
    return std::nullopt;
  }
  const NativeWindow& native = found->second;
  WindowState state;
  const char* title = gtk_window_get_title(native.window);
  // A window without a title gives null, from which a std::string must not be built.
  state.title = title != nullptr ? title : "";
  // The inner size is the web view's and the outer size the whole window widget's, both in GTK's
  // logical pixels and zero until the widgets have been laid out.
  state.inner_width = gtk_widget_get_width(GTK_WIDGET(native.web_view));
  state.inner_height = gtk_widget_get_height(GTK_WIDGET(native.web_view));
  state.outer_width = gtk_widget_get_width(GTK_WIDGET(native.window));
  state.outer_height = gtk_widget_get_height(GTK_WIDGET(native.window));
  state.maximized = gtk_window_is_maximized(native.window);
  state.visible = gtk_widget_get_visible(GTK_WIDGET(native.window));
  state.focused = gtk_window_is_active(native.window);
  return state;
}

bool GtkBackend::toggle_maximize(const std::string& label) {
  GtkWindow* window = parent_for(label);
  if (window == nullptr) {
    return false;
  }
  // Maximizing is a request to the window system, so window_state may still report the old value
  // right after this returns true.
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return true;
}

} // namespace folvane::platform::gtk

namespace folvane::platform {

std::unique_ptr<Backend> make_backend(const BackendOptions& options) {
  return std::make_unique<gtk::GtkBackend>(options);
}

} // namespace folvane::platform

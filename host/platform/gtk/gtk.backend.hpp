// The GTK4 + WebKitGTK 6.0 backend. Only files in this folder see GTK and
// WebKit types.
#pragma once

#include "core/platform/backend.hpp"
#include "core/shell/arrival_order.hpp"
#include "platform/gtk/gtk.object_ptr.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <memory>

namespace folvane::platform::gtk {

struct NativeWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
};

class GtkBackend final : public Backend {
public:
  explicit GtkBackend(BackendOptions options);

  std::optional<std::string> initialize(const AppInfo& info) override;
  RunEnd run(Hooks hooks) override;
  std::optional<std::string> create_window(const WindowSpec& spec) override;

  void show_file_dialog(const std::string& window_label, FileDialogRequest request,
                        std::function<void(FileDialogAnswer)> done) override;
  void show_message_dialog(const std::string& window_label, MessageDialogRequest request,
                           std::function<void(std::optional<int>)> done) override;
  std::optional<std::string> open_uri(const std::string& uri) override;
  std::optional<WindowState> window_state(const std::string& label) override;
  bool toggle_maximize(const std::string& label) override;

  void handle_scheme_request(WebKitURISchemeRequest* request);
  std::string label_of(WebKitWebView* web_view) const;
  // True when the chooser was answered for a read_file hand-off.
  bool on_file_chooser(WebKitWebView* web_view, WebKitFileChooserRequest* chooser);
  WebKitWebView* automation_web_view() const;
  const AppInfo& app_info() const { return info_; }
  // Defined in gtk.web_process.cpp.
  void watch_web_process(WebKitWebView* web_view);

private:
  WebKitWebContext* web_context();
  GtkWindow* parent_for(const std::string& label) const;
  void on_activate();

  BackendOptions options_;
  AppInfo info_;
  Hooks hooks_;
  // Let go of in this order's reverse: the session, the context, the application.
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitNetworkSession> network_session_;
  std::map<std::string, NativeWindow> windows_;
  shell::ArrivalOrder arrivals_;
  std::optional<std::string> setup_error_;
  // OpenGL runs in software here (or not at all): windows and pages are
  // painted on the processor instead.
  bool software_gl_ = false;
};

// Defined in gtk.scheme.cpp.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

// Defined in gtk.file_handoff.cpp: the web view's engine as the hand-off of
// read_file uses it; it does not keep the view alive.
std::shared_ptr<PageEngine> page_engine_of(WebKitWebView* web_view);

// Defined in gtk.menu.cpp: the default application menu and the actions
// behind it.
void install_app_menu(GtkApplication* app, const AppInfo& info);
void install_window_actions(GtkApplicationWindow* window, WebKitWebView* web_view);

// Defined in gtk.keyboard.cpp: F10 opens the menu bar, Shift+F10 and the Menu
// key on the focused web view the page's context menu, and the menu bar gives
// the keyboard back to the page once its menus close.
void route_keyboard(GtkApplicationWindow* window, WebKitWebView* web_view);

// Defined in gtk.dialogs.cpp.
void run_file_dialog(GtkWindow* parent, FileDialogRequest request,
                     std::function<void(FileDialogAnswer)> done);
void run_message_dialog(GtkWindow* parent, MessageDialogRequest request,
                        std::function<void(std::optional<int>)> done);

// Defined in gtk.web_process.cpp: a web context whose web processes are
// ended past `limit_mib` of memory.
GObjectPtr<WebKitWebContext> new_web_context_with_memory_limit(guint limit_mib);

// Defined in gtk.memory.cpp; `window` is realized.
void give_memory_back_when_painting_stops(GtkWidget* window);

// Defined in gtk.rendering.cpp.
bool gl_renders_in_software(GdkDisplay* display);
void draw_windows_with_cairo();

} // namespace folvane::platform::gtk

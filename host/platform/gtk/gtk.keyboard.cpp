// Where the keyboard goes between the window's menu bar and the page.
//
// F10 opens the menu bar, as in every GTK application; Shift+F10 and the Menu
// key open the context menu of what has the focus, here the page's own.
// WebKitGTK passes every key press through a hidden GtkTextView to learn its
// editing bindings, and that view answers the two context-menu keys by
// opening its own Cut/Copy/Paste menu, which takes the keyboard from the page.
// So the window takes those keys before the engine sees them and gives the
// page what the engine gives it for them: a contextmenu event at the focused
// element.
//
// A menu of the menu bar that closes (Escape, a choice) leaves the focus on
// the bar, and a pointer passing over the bar moves the focus there too; the
// page then hears no key until it is clicked. The bar never keeps the focus
// without an open menu: it goes back to the page.
#include "platform/gtk/gtk.backend.hpp"

namespace folvane::platform::gtk {
namespace {

// Placed at the focused element's top-left corner, kept inside the view.
constexpr char context_menu_at_focus[] = R"((() => {
  const target = document.activeElement ?? document.body;
  if (!target) return;
  const box = target.getBoundingClientRect();
  const clientX = Math.min(Math.max(box.left, 0), window.innerWidth - 1);
  const clientY = Math.min(Math.max(box.top, 0), window.innerHeight - 1);
  target.dispatchEvent(new MouseEvent('contextmenu', {
    bubbles: true, cancelable: true, composed: true, view: window, button: 2, clientX, clientY,
  }));
})();)";

bool is_context_menu_key(guint keyval, GdkModifierType state) {
  const auto held = GdkModifierType(
      state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK));
  return (keyval == GDK_KEY_Menu && held == 0) || (keyval == GDK_KEY_F10 && held == GDK_SHIFT_MASK);
}

gboolean on_web_view_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                                 gpointer web_view) {
  // A widget of the engine's own inside the view (a dialog) keeps its keys.
  if (!is_context_menu_key(keyval, state) || !gtk_widget_is_focus(GTK_WIDGET(web_view))) {
    return FALSE;
  }
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(web_view), context_menu_at_focus, -1, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return TRUE;
}

void give_context_menu_keys_to_page(WebKitWebView* web_view) {
  GtkEventController* keys = gtk_event_controller_key_new();
  // Capture: ahead of the engine's own key handling on the same widget.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_web_view_key_pressed), web_view);
  gtk_widget_add_controller(GTK_WIDGET(web_view), keys);
}

// On the bar, outside the menus it opens (a menu's parent is its bar item).
bool rests_on_menu_bar(GtkWidget* focus) {
  return focus != nullptr && gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER_MENU_BAR) != nullptr &&
         gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER) == nullptr;
}

gboolean return_focus_to_page(gpointer web_view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(web_view));
  if (root != nullptr && rests_on_menu_bar(gtk_root_get_focus(root))) {
    gtk_widget_grab_focus(GTK_WIDGET(web_view));
  }
  return G_SOURCE_REMOVE;
}

void on_focus_moved(GtkWindow* window, GParamSpec*, gpointer web_view) {
  // Checked once the bar is done: moving between its menus with the arrows
  // passes the focus over the bar on its way from one menu to the next.
  if (rests_on_menu_bar(gtk_window_get_focus(window))) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, return_focus_to_page, g_object_ref(web_view),
                    g_object_unref);
  }
}

} // namespace

void route_keyboard(GtkApplicationWindow* window, WebKitWebView* web_view) {
  give_context_menu_keys_to_page(web_view);
  g_signal_connect(window, "notify::focus-widget", G_CALLBACK(on_focus_moved), web_view);
}

} // namespace folvane::platform::gtk

// The default application menu: the platform's standard items with their
// standard actions; the Edit items act on the web view's focused content.
#include "platform/gtk/gtk.backend.hpp"
#include "platform/gtk/gtk.object_ptr.hpp"

namespace folvane::platform::gtk {
namespace {

// Builds the application's menu bar and the actions its items trigger. Items and shortcuts refer
// to actions by name: "app." actions sit on the application and "win." actions on a window, so one
// bar serves whichever window is active, provided install_window_actions has run for it. Handlers
// receive the application or the window as their data and reach the rest through values stored on
// it: the About dialog reads the version kept on the application, and the Edit commands find the
// web view kept on the window.
void show_about(GSimpleAction*, GVariant*, gpointer app) {
  GtkWindow* parent = gtk_application_get_active_window(GTK_APPLICATION(app));
  const char* name = g_get_application_name();
  const char* version =
      static_cast<const char*>(g_object_get_data(G_OBJECT(app), "folvane-version"));
  gtk_show_about_dialog(parent, "program-name", name, "version", version, "logo-icon-name", "",
                        nullptr);
}

void quit(GSimpleAction*, GVariant*, gpointer app) {
  g_application_quit(G_APPLICATION(app));
}

GObjectPtr<GMenu> section(std::initializer_list<std::pair<const char*, const char*>> items) {
  auto menu = GObjectPtr<GMenu>::adopt(g_menu_new());
  for (const auto& [label, action] : items) {
    // Appending copies the item's attributes and links into the menu, so the entry can be released
    // at the end of the round.
    const auto entry = GObjectPtr<GMenuItem>::adopt(g_menu_item_new(label, action));
    g_menu_append_item(menu.get(), entry.get());
  }
  return menu;
}

// Sections have no label, so GTK sets them apart with a separator. The menu takes its own
// reference to each part, and the caller's handles go when the call ends.
void append_sections(GMenu* into, std::initializer_list<GObjectPtr<GMenu>> sections) {
  for (const auto& part : sections) {
    g_menu_append_section(into, nullptr, G_MENU_MODEL(part.get()));
  }
}

// The new menu, which the bar keeps alive.
GMenu* submenu(GMenu* bar, const char* label) {
  const auto menu = GObjectPtr<GMenu>::adopt(g_menu_new());
  // Attached while still empty: a GMenu can be filled after it is linked. The link holds the
  // reference that keeps the returned pointer valid once the local handle goes, so callers must
  // not release it.
  g_menu_append_submenu(bar, label, G_MENU_MODEL(menu.get()));
  return menu.get();
}

void run_editing_command(GtkWidget* window, const char* command) {
  auto* web_view =
      static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), "folvane-web-view"));
  webkit_web_view_execute_editing_command(web_view, command);
}

// The entries of a window share one data pointer, the window, so the command is carried in the
// template argument instead.
template <const char* Command> void editing_action(GSimpleAction*, GVariant*, gpointer window) {
  run_editing_command(GTK_WIDGET(window), Command);
}

// A string literal cannot be a template argument, but an array with static storage can, hence
// these named copies.
constexpr char undo_command[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char redo_command[] = WEBKIT_EDITING_COMMAND_REDO;
constexpr char cut_command[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char copy_command[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char paste_command[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char select_all_command[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;

void close_window(GSimpleAction*, GVariant*, gpointer window) {
  // Asks for closing as the title bar's button does, so a close-request handler can still refuse
  // it.
  gtk_window_close(GTK_WINDOW(window));
}
void minimize(GSimpleAction*, GVariant*, gpointer window) {
  gtk_window_minimize(GTK_WINDOW(window));
}

void maximize(GSimpleAction*, GVariant*, gpointer window) {
  // The window is asked for its state, so a window maximized by other means is restored too.
  if (gtk_window_is_maximized(GTK_WINDOW(window))) {
    gtk_window_unmaximize(GTK_WINDOW(window));
  } else {
    gtk_window_maximize(GTK_WINDOW(window));
  }
}

void toggle_fullscreen(GSimpleAction* action, GVariant*, gpointer window) {
  // The toggle goes by the action's own state, which starts as "false" in install_window_actions:
  // the first use stores true and fills the screen, the second stores false and leaves it. The
  // state comes with a reference to release.
  GVariant* state = g_action_get_state(G_ACTION(action));
  bool full = !g_variant_get_boolean(state);
  g_variant_unref(state);
  g_simple_action_set_state(action, g_variant_new_boolean(full));
  if (full) {
    gtk_window_fullscreen(GTK_WINDOW(window));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window));
  }
}

} // namespace

void install_app_menu(GtkApplication* app, const AppInfo& info) {
  // The application owns this copy of the version and frees it with g_free, so info need not
  // outlive the call.
  g_object_set_data_full(G_OBJECT(app), "folvane-version", g_strdup(info.version.c_str()), g_free);
  static const GActionEntry app_actions[] = {
      {"about", show_about, nullptr, nullptr, nullptr, {}},
      {"quit", quit, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app), app_actions, G_N_ELEMENTS(app_actions), app);

  const auto owned_bar = GObjectPtr<GMenu>::adopt(g_menu_new());
  GMenu* bar = owned_bar.get();
  std::string about = "About " + info.name;
  append_sections(submenu(bar, info.name.c_str()),
                  {section({{about.c_str(), "app.about"}}), section({{"Quit", "app.quit"}})});
  append_sections(submenu(bar, "File"), {section({{"Close Window", "win.close"}})});
  append_sections(submenu(bar, "Edit"), {section({{"Undo", "win.undo"}, {"Redo", "win.redo"}}),
                                         section({{"Cut", "win.cut"},
                                                  {"Copy", "win.copy"},
                                                  {"Paste", "win.paste"},
                                                  {"Select All", "win.select-all"}})});
  append_sections(submenu(bar, "View"), {section({{"Full Screen", "win.fullscreen"}})});
  append_sections(submenu(bar, "Window"),
                  {section({{"Minimize", "win.minimize"}, {"Maximize", "win.maximize"}}),
                   section({{"Close Window", "win.close"}})});
  submenu(bar, "Help");
  // GTK accepts a menu bar only on a registered application, so this function belongs in start-up
  // or later. The application takes its own reference before owned_bar drops the first.
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));

  struct Accel {
    const char* action;
    // The list of keys ends with a null pointer, which leaves room for two shortcuts per action.
    const char* keys[3];
  };
  static const Accel accels[] = {
      {"app.quit", {"<Control>q", nullptr}},  {"win.close", {"<Control>w", nullptr}},
      {"win.undo", {"<Control>z", nullptr}},  {"win.redo", {"<Control><Shift>z", nullptr}},
      {"win.cut", {"<Control>x", nullptr}},   {"win.copy", {"<Control>c", nullptr}},
      {"win.paste", {"<Control>v", nullptr}}, {"win.select-all", {"<Control>a", nullptr}},
      {"win.fullscreen", {"F11", nullptr}},
  };
  for (const Accel& accel : accels) {
    gtk_application_set_accels_for_action(app, accel.action, accel.keys);
  }
}

void install_window_actions(GtkApplicationWindow* window, WebKitWebView* web_view) {
  // Stored without a reference: the web view must stay alive for as long as the window's Edit
  // actions can run.
  g_object_set_data(G_OBJECT(window), "folvane-web-view", web_view);
  // The fourth field is the initial state as GVariant text. "false" makes fullscreen a boolean
  // stateful action, which toggle_fullscreen relies on; the others have no state.
  static const GActionEntry window_actions[] = {
      {"close", close_window, nullptr, nullptr, nullptr, {}},
      {"undo", editing_action<undo_command>, nullptr, nullptr, nullptr, {}},
      {"redo", editing_action<redo_command>, nullptr, nullptr, nullptr, {}},
      {"cut", editing_action<cut_command>, nullptr, nullptr, nullptr, {}},
      {"copy", editing_action<copy_command>, nullptr, nullptr, nullptr, {}},
      {"paste", editing_action<paste_command>, nullptr, nullptr, nullptr, {}},
      {"select-all", editing_action<select_all_command>, nullptr, nullptr, nullptr, {}},
      {"fullscreen", toggle_fullscreen, nullptr, "false", nullptr, {}},
      {"minimize", minimize, nullptr, nullptr, nullptr, {}},
      {"maximize", maximize, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), window_actions,
                                  G_N_ELEMENTS(window_actions), window);
}

} // namespace folvane::platform::gtk

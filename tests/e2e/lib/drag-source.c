/* A window whose whole area is a GTK drag source carrying one file, for
 * dropping that file on another window with real pointer input.
 *
 *   drag-source <title> <absolute path>
 *
 * Prints "ready" once the window is mapped, "begin" when a drag begins and
 * "end" when it has ended, dropped or not. */
#include <gtk/gtk.h>
#include <stdio.h>

static const char *path;

static GdkContentProvider *on_prepare(GtkDragSource *source, double x, double y, gpointer data) {
  GFile *file = g_file_new_for_path(path);
  GSList *files = g_slist_append(NULL, file);
  GdkFileList *list = gdk_file_list_new_from_list(files);
  GdkContentProvider *content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
  g_boxed_free(GDK_TYPE_FILE_LIST, list);
  g_slist_free(files);
  g_object_unref(file);
  return content;
}

static void say(const char *what) {
  printf("%s\n", what);
  fflush(stdout);
}

static void on_begin(GtkDragSource *source, GdkDrag *drag, gpointer data) {
  say("begin");
}

static void on_end(GtkDragSource *source, GdkDrag *drag, gboolean delete_data, gpointer data) {
  say("end");
}

static void on_map(GtkWidget *window, gpointer data) {
  say("ready");
}

static void on_activate(GtkApplication *app, gpointer title) {
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget *area = gtk_label_new("drag me");
  GtkDragSource *source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(source, "prepare", G_CALLBACK(on_prepare), NULL);
  g_signal_connect(source, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_end), NULL);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(source));
  gtk_window_set_child(GTK_WINDOW(window), area);
  g_signal_connect(window, "map", G_CALLBACK(on_map), NULL);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: drag-source <title> <absolute path>\n");
    return 2;
  }
  path = argv[2];
  GtkApplication *app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), argv[1]);
  int status = g_application_run(G_APPLICATION(app), 0, NULL);
  g_object_unref(app);
  return status;
}

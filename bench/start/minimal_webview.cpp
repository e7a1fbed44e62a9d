// The smallest GTK4 + WebKitGTK program: a window of the editor's size with a
// web view showing a page given in memory. When the page has loaded it runs a
// script in it and prints "page-script result: <value>", at the same moment
// and in the same way as the test build's --page-script does, so that the two
// start-ups end at the same mark.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

constexpr const char* PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>minimal</title></head>
<body><button>Open</button><button>Save As</button><div id="view"></div></body></html>)";

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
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
}

void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    webkit_web_view_call_async_javascript_function(web_view, "return 1;", -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_script_done, nullptr);
  }
}

void on_activate(GtkApplication* application, gpointer) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 850);
  GtkWidget* web_view = webkit_web_view_new();
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_window_set_child(GTK_WINDOW(window), web_view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(web_view), PAGE, "about:blank");
  gtk_window_present(GTK_WINDOW(window));
}

} // namespace

int main(int argc, char** argv) {
  GtkApplication* application =
      gtk_application_new("app.folvane.MinimalWebView", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}

// A window whose web process ended on its own (a crash, the kernel's or the
// engine's out-of-memory kill) would stay frozen on its last frame: the
// program is told and the page is loaded again in a fresh web process, after
// the pause the program asks for, with its notice shown over the window
// meanwhile.
#include "platform/gtk/gtk.backend.hpp"
#include "platform/gtk/gtk.object_ptr.hpp"
#include "platform/gtk/gtk.seams.hpp"

#include <cstdio>

namespace folvane::platform::gtk {
namespace {

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
  case WEBKIT_WEB_PROCESS_CRASHED:
    return "crashed or was killed";
  case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
    return "exceeded its memory limit";
  default:
    return "was ended";
  }
}

} // namespace

// The web process is where a document's pages and images are decoded; past
// its limit (a share of the machine's memory, which the program passes in)
// WebKit ends it (and the page is restored) instead of letting one file take
// the machine.
GObjectPtr<WebKitWebContext> new_web_context_with_memory_limit(guint limit_mib) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
  // Caches are let go of well before the limit, so that only a document that
  // needs that much memory meets it.
  // Each threshold must stay above the one before: set from the top down.
  webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings, 0.5);
  auto context = GObjectPtr<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr)));
  webkit_memory_pressure_settings_free(settings);
  // Everything the page loads comes from the program itself: a memory cache of
  // loaded resources would only keep the decoded pixels of pictures the page
  // has let go of (the pages' JPEGs are decoded as images) until it is pruned.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

namespace {

// The native notice over a window whose page has been gone for long; made on
// first use, over the web view in its overlay.
GtkLabel* notice_of(WebKitWebView* view) {
  auto* label = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(view), "folvane-notice"));
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view));
  if (label != nullptr || !GTK_IS_OVERLAY(overlay)) {
    return label;
  }
  label = GTK_LABEL(gtk_label_new(nullptr));
  gtk_label_set_wrap(label, TRUE);
  gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
  gtk_widget_set_halign(GTK_WIDGET(label), GTK_ALIGN_CENTER);
  gtk_widget_set_valign(GTK_WIDGET(label), GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(GTK_WIDGET(label), 24);
  gtk_widget_set_margin_end(GTK_WIDGET(label), 24);
  gtk_widget_add_css_class(GTK_WIDGET(label), "osd");
  gtk_widget_add_css_class(GTK_WIDGET(label), "title-3");
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(label));
  g_object_set_data(G_OBJECT(view), "folvane-notice", label);
  seams::watch_notice(label);
  return label;
}

void show_notice(WebKitWebView* view, const std::string& text) {
  if (GtkLabel* label = notice_of(view)) {
    gtk_label_set_text(label, text.c_str());
    gtk_widget_set_visible(GTK_WIDGET(label), TRUE);
  }
}

void hide_notice(WebKitWebView* view) {
  if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), "folvane-notice"))) {
    gtk_widget_set_visible(label, FALSE);
  }
}

// Loads the page again once the pause is over, unless the window has gone.
void reload_after(WebKitWebView* view, std::chrono::milliseconds pause) {
  auto* weak = g_new0(GWeakRef, 1);
  g_weak_ref_init(weak, view);
  g_timeout_add_once(
      static_cast<guint>(pause.count()),
      [](gpointer data) {
        auto* weak = static_cast<GWeakRef*>(data);
        const auto view =
            GObjectPtr<WebKitWebView>::adopt(static_cast<WebKitWebView*>(g_weak_ref_get(weak)));
        if (view) {
          webkit_web_view_reload(view.get());
        }
        g_weak_ref_clear(weak);
        g_free(weak);
      },
      weak);
}

} // namespace

void GtkBackend::watch_web_process(WebKitWebView* web_view) {
  g_signal_connect(
      web_view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        // Ended on our own request: nothing to bring back.
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
          return;
        }
        auto* self = static_cast<GtkBackend*>(data);
        const std::string label = self->label_of(view);
        std::fprintf(stderr, "[folvane info] the web process of window %s %s\n", label.c_str(),
                     reason_text(reason));
        const bool over_memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
        const PageReload reload = self->hooks_.on_web_process_ended
                                      ? self->hooks_.on_web_process_ended(label, over_memory)
                                      : PageReload{};
        std::fprintf(stderr, "[folvane info] its page is loaded again in %lld ms\n",
                     static_cast<long long>(reload.after.count()));
        if (!reload.notice.empty()) {
          show_notice(view, reload.notice);
        }
        reload_after(view, reload.after);
      }),
      this);
  g_signal_connect(web_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       hide_notice(view);
                     }
                   }),
                   nullptr);
}

} // namespace folvane::platform::gtk

// A window whose web process ended on its own (a crash, the kernel's or the
// engine's out-of-memory kill) would stay frozen on its last frame: the
// program is told and, unless it says otherwise, the page is loaded again in
// a fresh web process.
#include "platform/gtk/gtk.backend.hpp"

#include "core/memory_limit.hpp"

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
// its limit (a share of the machine's memory) WebKit ends it (and the page is
// restored, or shown empty if it dies again at once) instead of letting one
// file take the machine.
WebKitWebContext* new_web_context_with_memory_limit() {
  const auto limit_mib = static_cast<guint>(memory_limit::current_web_process_limit_mib());
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
  // Caches are let go of well before the limit, so that only a document that
  // needs that much memory meets it.
  // Each threshold must stay above the one before: set from the top down.
  webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings, 0.5);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  // Everything the page loads comes from the program itself: a memory cache of
  // loaded resources would only keep the decoded pixels of pictures the page
  // has let go of (the pages' JPEGs are decoded as images) until it is pruned.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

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
        if (self->hooks_.on_web_process_ended &&
            !self->hooks_.on_web_process_ended(label, over_memory)) {
          std::fputs("[folvane info] it died again at once: the page is not loaded again\n",
                     stderr);
          return;
        }
        webkit_web_view_reload(view);
      }),
      this);
}

} // namespace folvane::platform::gtk

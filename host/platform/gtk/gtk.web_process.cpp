// A window whose web process ended on its own (a crash, the kernel's or the
// engine's out-of-memory kill) would stay frozen on its last frame: the
// program is told and, unless it says otherwise, the page is loaded again in
// a fresh web process.
#include "platform/gtk/gtk.backend.hpp"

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
        if (self->hooks_.on_web_process_ended && !self->hooks_.on_web_process_ended(label)) {
          std::fputs("[folvane info] it died again at once: the page is not loaded again\n",
                     stderr);
          return;
        }
        webkit_web_view_reload(view);
      }),
      this);
}

} // namespace folvane::platform::gtk

// Memory that painting the window frees goes back to the system once the
// program stops painting for a moment.
#include "platform/gtk/gtk.backend.hpp"

#include <malloc.h>

namespace folvane::platform::gtk {
namespace {

constexpr guint quiet_ms = 1000;

// The last frame painted in any window of the program.
gint64 last_paint_us = 0;
bool trim_pending = false;

void trim_once_quiet(gpointer /*unused*/) {
  const gint64 quiet_for_ms = (g_get_monotonic_time() - last_paint_us) / 1000;
  if (quiet_for_ms < quiet_ms) {
    g_timeout_add_once(quiet_ms - static_cast<guint>(quiet_for_ms), trim_once_quiet, nullptr);
    return;
  }
  trim_pending = false;
  malloc_trim(0);
}

void note_paint(GdkFrameClock* /*clock*/, gpointer /*unused*/) {
  last_paint_us = g_get_monotonic_time();
  if (trim_pending) {
    return;
  }
  trim_pending = true;
  g_timeout_add_once(quiet_ms, trim_once_quiet, nullptr);
}

} // namespace

// Each frame GTK's renderer allocates and frees a few buffers the size of the
// window (4 MB at 1200 × 850, 16 MB at pixel ratio 2). glibc serves them from
// the heap once one has been freed, so frames reuse that memory; mapping each
// afresh instead costs every frame of a scrolling view its page faults and
// zeroing, about as long as painting it. Served from the heap they leave it
// fragmented, about 7 MB more per open of a 233-page PDF that the heap keeps
// for good, so once the program stops painting the free parts of the heap are
// given back.
void give_memory_back_when_painting_stops(GtkWidget* window) {
  g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(note_paint),
                   nullptr);
}

} // namespace folvane::platform::gtk

// The program runs as two processes of the same executable: a tiny
// supervisor and, below it, the application (GTK, WebKit, the window). The
// application sends the supervisor every change of the user's work; when the
// application is killed by a signal while work is kept (WebKitGTK ends the
// whole application with a fatal g_error when a web process it is launching
// dies early, and no handler inside the process can stop that), the
// supervisor forks a new application, which opens a window and puts the work
// back. Contract: docs/recovery.md.
#pragma once

#include "core/base/file_descriptor.hpp"
#include "core/supervisor/kept_work.hpp"

namespace folvane::supervisor {

// Splits the process at start-up, before any thread or GTK, GLib or WebKit
// state exists. Returns in the application process only; the supervisor ends
// as its last application did (exit code or signal).
void start_supervised();

// In the application process: its end of the channel to the supervisor (none
// when running without one), held for the life of the process, and, in a
// restarted application, the work kept from the one before it.
struct Handoff {
  FileDescriptor channel;
  KeptWork* kept = nullptr; // null in the first application
  int stops_in_a_row = 0;
  // The work was let go after this many stops in a row: the page says so.
  bool work_lost = false;
};
Handoff& handoff();

} // namespace folvane::supervisor

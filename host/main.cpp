#include "app/run.hpp"
#include "app/seams.hpp"
#include "core/supervisor/supervisor.hpp"

// The release build's seams leave the command line unread. The supervisor
// is split off first, while the process has a single thread.
int main(int argc, char** argv) {
  folvane::seams::take_command_line(argc, argv);
  folvane::supervisor::start_supervised();
  folvane::run();
}

#include "app/run.hpp"
#include "app/seams.hpp"

// The release build's seams leave the command line unread.
int main(int argc, char** argv) {
  folvane::seams::take_command_line(argc, argv);
  folvane::run();
}

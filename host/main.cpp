#include "app/run.hpp"
#include "app/startup_options.hpp"

#if FOLVANE_TEST_BUILD
int main(int argc, char** argv) {
  folvane::startup::read_command_line(argc, argv);
  folvane::run();
}
#else
// The program reads no command-line argument and no environment variable.
int main() {
  folvane::run();
}
#endif

// The release build's start-up seams: it reads no argument and no environment
// variable, and nothing here changes what it does.
#include "app/seams.hpp"

namespace folvane {

void seams::take_command_line(int, char**) {}
void seams::before_context() {}
int seams::thread_start_error() {
  return 0;
}
plugins::DialogAnswerer seams::scripted_dialogs() {
  return {};
}
bool seams::handle_test_command(const shell::Call&, const shell::Responder&,
                                const recovery::Session&) {
  return false;
}

} // namespace folvane

/*
 * Start-up hooks that leave start-up as it is: no switches, no scripted dialogs, no forced error,
 * no command taken, and the backend handed back unwrapped.
 */
#include "app/startup_options.hpp"

namespace folvane::startup {

bool automation() {
  return false;
}
std::string page_script() {
  return {};
}
void before_context() {}
int thread_start_error() {
  return 0;
}
plugins::DialogAnswerer scripted_dialogs() {
  return {};
}
bool handle_test_command(const shell::Call&, const shell::Responder&, const recovery::Session&) {
  return false;
}

std::unique_ptr<platform::Backend> wrap_backend(std::unique_ptr<platform::Backend> backend) {
  return backend;
}

} // namespace folvane::startup

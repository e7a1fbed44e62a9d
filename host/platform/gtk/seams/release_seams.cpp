// The release build's seams: it reads no argument and no environment
// variable, and nothing here changes what it does.
#include "app/seams.hpp"
#include "platform/gtk/gtk.seams.hpp"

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

namespace platform::gtk {

std::optional<std::string> seams::forced_failure(std::string_view) {
  return std::nullopt;
}
bool seams::automated() {
  return false;
}
void seams::prepare_web_context(WebKitWebContext*, GtkBackend&) {}
void seams::prepare_web_view(WebKitWebView*) {}

} // namespace platform::gtk
} // namespace folvane

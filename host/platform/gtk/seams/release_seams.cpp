// The GTK backend's release seams: nothing here changes what it does.
#include "platform/gtk/gtk.seams.hpp"

namespace folvane::platform::gtk {

std::optional<std::string> seams::forced_failure(std::string_view) {
  return std::nullopt;
}
bool seams::automated() {
  return false;
}
void seams::prepare_web_context(WebKitWebContext*, GtkBackend&) {}
void seams::prepare_web_view(WebKitWebView*) {}
void seams::watch_notice(GtkLabel*) {}

} // namespace folvane::platform::gtk

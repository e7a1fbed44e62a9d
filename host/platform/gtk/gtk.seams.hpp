// The GTK backend's test seams, defined in platform/gtk/seams/ (the start-up
// ones, app/seams.hpp, in app/seams/): the release build's versions change
// nothing.
#pragma once

#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <string_view>

namespace folvane::platform::gtk {

class GtkBackend;

namespace seams {

// An error text standing in for a failure of the backend's step ("app":
// creating the event loop, "window": creating the window).
[[nodiscard]] std::optional<std::string> forced_failure(std::string_view step);
// Whether web views are made to be driven by WebDriver.
bool automated();
void prepare_web_context(WebKitWebContext* context, GtkBackend& backend);
void prepare_web_view(WebKitWebView* web_view);
// The native notice over a window whose page is gone, once made.
void watch_notice(GtkLabel* notice);

} // namespace seams
} // namespace folvane::platform::gtk

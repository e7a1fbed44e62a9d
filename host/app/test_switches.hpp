// The test build's switches, read once by its start-up seams
// (app/seams/test_seams.cpp) and used by the platform's test seams; the
// release build has none of them.
#pragma once

#include <string>
#include <string_view>

namespace folvane::test_switches {

// --automation: web views are made to be driven by WebDriver.
bool automation();
// --page-script <body>: run in the page after each load.
const std::string& page_script();
// FOLVANE_TEST_FAIL_AT names `step` (thread, context, app or window).
bool fails_at(std::string_view step);

// Defined by the platform's test seams: closes the windows as a window
// manager's close button does, once the command's answer has gone (and the
// page script's result is printed, if it is running).
void close_windows_soon();

} // namespace folvane::test_switches

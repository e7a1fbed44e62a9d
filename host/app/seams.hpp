// Where the test build differs from the release build at start-up. CMake
// links one of two sources: app/seams/release_seams.cpp, whose versions change
// nothing, into folvane, and app/seams/test_seams.cpp (its switches, scripted
// dialogs, the kept snapshot's size, forced start-up failures) into
// folvane-test, each beside the platform's seams of the same name
// (platform/gtk/seams/, declared in platform/gtk/gtk.seams.hpp).
#pragma once

#include "core/plugins/dialog_plugin.hpp"
#include "core/recovery/recovery_commands.hpp"
#include "core/shell/plugin.hpp"

namespace folvane::seams {

// The test build reads its switches; the release build reads no argument.
void take_command_line(int argc, char** argv);
// Runs inside the context thread before the context is built.
void before_context();
// A non-zero error number stands in for a failure to start the context thread.
int thread_start_error();
plugins::DialogAnswerer scripted_dialogs();
bool handle_test_command(const shell::Call& call, const shell::Responder& respond,
                         const recovery::Session& recovery);

} // namespace folvane::seams

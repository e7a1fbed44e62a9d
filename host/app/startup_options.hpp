// What differs between the release build and the test build at start-up.
// The release build's versions change nothing; the test build adds
// automation, scripted dialogs and forced start-up failures.
#pragma once

#include "core/plugins/dialog_plugin.hpp"
#include "core/recovery_commands.hpp"
#include "core/shell/plugin.hpp"
#include "platform/backend.hpp"

#include <memory>

namespace folvane::startup {

#if FOLVANE_TEST_BUILD
void read_command_line(int argc, char** argv);
#endif

bool automation();
std::string page_script();
// Runs inside the context thread before the context is built.
void before_context();
// A non-zero error number stands in for a failure to start the context thread.
int thread_start_error();
plugins::DialogAnswerer scripted_dialogs();
bool handle_test_command(const shell::Call& call, const shell::Responder& respond,
                         const recovery::Session& recovery);
std::unique_ptr<platform::Backend> wrap_backend(std::unique_ptr<platform::Backend> backend);

} // namespace folvane::startup

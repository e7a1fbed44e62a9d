// The shell's own command groups that the program implements: the cheap
// application and window queries and the maximise toggle. The other granted
// built-ins answer "not found".
#pragma once

#include "core/shell/plugin.hpp"

#include <memory>

namespace folvane::plugins {

std::unique_ptr<shell::Plugin> make_app_plugin(std::string name, std::string version);
std::unique_ptr<shell::Plugin> make_window_plugin();

} // namespace folvane::plugins

// Diagnostic lines on standard error. Debug lines are off unless a build
// switches them on.
#pragma once

#include <string_view>

namespace folvane::log {

enum class Level { debug, info };

void set_level(Level level);
void debug(std::string_view message);

} // namespace folvane::log

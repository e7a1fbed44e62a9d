// Lets the program hear of a window's web process ending, whatever hooks the
// shell gives the platform: wraps a backend and adds that one hook.
#pragma once

#include "core/platform/backend.hpp"

#include <functional>
#include <memory>
#include <string>

namespace folvane {

std::unique_ptr<platform::Backend> watch_web_processes(
    std::unique_ptr<platform::Backend> backend,
    std::function<platform::PageReload(const std::string& label, bool over_memory_limit)> on_ended);

} // namespace folvane

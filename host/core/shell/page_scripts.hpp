// Scripts the shell runs in every page of the window before the page's own.
#pragma once

#include <string>
#include <vector>

namespace folvane::shell {

// The bridge's internal object (window.__folvaneIpc), the print override and,
// when enabled, the global script API object (window.folvane).
std::vector<std::string> shell_page_scripts(bool global_script_api);

} // namespace folvane::shell

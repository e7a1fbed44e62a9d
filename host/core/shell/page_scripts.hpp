// Scripts the shell runs in every page of the window before the page's own.
#pragma once

#include "core/shell/assets.hpp"
#include "core/shell/wire.hpp"

#include <string>
#include <vector>

namespace folvane::assets {
// The page scripts (ui/page-scripts/*.js) compiled in by the asset tool.
const Table& page_script_table();
} // namespace folvane::assets

namespace folvane::shell {

// The bridge's internal object (window.__folvaneIpc, which hands the page the
// program's `command_names`), the print override, the refusal of dropped
// files and, when enabled, the global script API object (window.folvane).
std::vector<std::string> shell_page_scripts(bool global_script_api,
                                            wire::CommandNames command_names);

} // namespace folvane::shell

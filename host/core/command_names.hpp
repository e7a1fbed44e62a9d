// The program's own command names, defined here only. The handlers compare
// with these, and the page receives them among the wire's values under
// "commands", each under its key, so that the page spells no name itself.
#pragma once

#include "core/shell/wire.hpp"

#include <array>

namespace folvane::commands {

inline constexpr wire::CommandName read_file{"readFile", "read_file"};
inline constexpr wire::CommandName write_file{"writeFile", "write_file"};
inline constexpr wire::CommandName repair_pdf{"repairPdf", "repair_pdf"};
inline constexpr wire::CommandName check_pdf{"checkPdf", "check_pdf"};
inline constexpr wire::CommandName snapshot_document{"snapshotDocument", "snapshot_document"};
inline constexpr wire::CommandName snapshot_image{"snapshotImage", "snapshot_image"};
inline constexpr wire::CommandName snapshot_boxes{"snapshotBoxes", "snapshot_boxes"};
inline constexpr wire::CommandName snapshot_saving{"snapshotSaving", "snapshot_saving"};
inline constexpr wire::CommandName recovery_take{"recoveryTake", "recovery_take"};
inline constexpr wire::CommandName recovery_image{"recoveryImage", "recovery_image"};
inline constexpr wire::CommandName recovery_done{"recoveryDone", "recovery_done"};

// Every one of them, as the page receives them.
inline constexpr std::array all{read_file,         write_file,     repair_pdf,     check_pdf,
                                snapshot_document, snapshot_image, snapshot_boxes, snapshot_saving,
                                recovery_take,     recovery_image, recovery_done};

} // namespace folvane::commands

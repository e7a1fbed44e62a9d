// The program's own commands for saving PDFs the page's writer cannot handle alone:
//   repair_pdf {contents}                           the source rewritten clean, as bytes
//   check_pdf  {contents, pageCount, boxedPages}    null when the finished PDF reads back
//                                                   with pageCount pages and every page of
//                                                   boxedPages (0-based) holding its boxes
#pragma once

#include "core/shell/ipc.hpp"

#include <optional>
#include <string_view>

namespace folvane {

// The command's settled result, or nullopt when `command` is not one of these.
[[nodiscard]] std::optional<ipc::Result> handle_pdf_command(std::string_view command,
                                                            const ipc::Payload& payload);

} // namespace folvane

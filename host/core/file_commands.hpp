// The program's own native commands: reading and writing whole files by path.
#pragma once

#include "core/ipc.hpp"

#include <optional>
#include <string_view>

namespace folvane {

// Runs `read_file` or `write_file` and returns its settled result, or nullopt
// when `command` is neither (compared byte for byte), so that the caller can
// report it as not found. `read_file` of a regular file with bytes answers
// with the opened file (a FileResult), not yet read.
std::optional<ipc::Result> handle_file_command(std::string_view command,
                                               const ipc::Payload& payload);

// The rest of `read_file`: the opened file's whole contents as bytes, or the
// failure's text.
ipc::Result read_opened_file(ipc::OpenedFile file);

} // namespace folvane

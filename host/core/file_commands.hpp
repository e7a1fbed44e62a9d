// The program's own native commands: reading and writing whole files by path.
#pragma once

#include "core/ipc.hpp"

#include <optional>
#include <string_view>

namespace folvane {

// Runs `read_file` or `write_file` and returns its settled result, or nullopt
// when `command` is neither (compared byte for byte), so that the caller can
// report it as not found.
std::optional<ipc::Result> handle_file_command(std::string_view command,
                                               const ipc::Payload& payload);

} // namespace folvane

// The program's own native commands: reading and writing whole files by path.
#pragma once

#include "core/files/staged_file.hpp"
#include "core/shell/ipc.hpp"
#include "core/shell/whole_file_read.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace folvane {

// Runs `read_file`, `write_file` or one of the PDF commands (pdf_commands.hpp)
// and returns its settled result, or nullopt when `command` is none of them
// (compared byte for byte), so that the caller can report it as not found. `read_file` of a regular
// file with bytes answers with the opened file (a FileResult), not yet read.
[[nodiscard]] std::optional<ipc::Result> handle_file_command(std::string_view command,
                                                             const ipc::Payload& payload);

// How write_file replaces a file: through an unnamed temporary file where the
// file system offers one, else through a named one. Tests choose the second
// to check it on a file system that has both.
enum class TempFileKind { unnamed, named };

// write_file's byte sink: an unnamed file (a StagedFile) for the byte
// argument of a write_file with these arguments (JSON text) to be written
// into as its parts arrive, only where the call would replace its target
// through an unnamed file in the target's folder, else null (the parts are
// kept in memory). The call, when it comes, is judged as any other and names
// the file only if it succeeds.
[[nodiscard]] std::unique_ptr<shell::ByteSink> stage_write(std::string_view arguments);

// write_file's operation on bytes already taken from the arguments.
[[nodiscard]] ipc::Result write_bytes(const std::string& path, std::span<const std::uint8_t> bytes,
                                      TempFileKind temp_kind);

} // namespace folvane

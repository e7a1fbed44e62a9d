// The program's own native commands: reading and writing whole files by path.
#pragma once

#include "core/ipc.hpp"
#include "core/staged_file.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace folvane {

// The largest file `read_file` opens, 1 GiB: the page holds a document
// several times over (its bytes, PDF.js's copy in its worker, pdf-lib's copy
// when saving, the engine's copy of write_file's request body), so anything
// larger could hardly be saved again and is refused before any memory is
// taken for it.
inline constexpr std::uint64_t max_file_size = std::uint64_t{1} << 30;

// Runs `read_file`, `write_file` or one of the PDF commands (pdf_commands.hpp)
// and returns its settled result, or nullopt when `command` is none of them
// (compared byte for byte), so that the caller can report it as not found. `read_file` of a regular
// file with bytes answers with the opened file (a FileResult), not yet read.
[[nodiscard]] std::optional<ipc::Result> handle_file_command(std::string_view command,
                                                             const ipc::Payload& payload);

// The rest of `read_file`: the opened file's whole contents as bytes, or the
// failure's text.
[[nodiscard]] ipc::Result read_opened_file(ipc::OpenedFile file);

// How write_file replaces a file: through an unnamed temporary file where the
// file system offers one, else through a named one. Tests choose the second
// to check it on a file system that has both.
enum class TempFileKind { unnamed, named };

// An unnamed file for the byte argument of a `command` with these arguments
// (JSON text) to be written into as its parts arrive: only for a write_file
// that would replace its target through an unnamed file in the target's
// folder, else null (the parts are kept in memory). The call, when it comes,
// is judged as any other and names the file only if it succeeds.
[[nodiscard]] std::unique_ptr<StagedFile> stage_write(std::string_view command,
                                                      std::string_view arguments);

// write_file's operation on bytes already taken from the arguments.
[[nodiscard]] ipc::Result write_bytes(const std::string& path, std::span<const std::uint8_t> bytes,
                                      TempFileKind temp_kind);

} // namespace folvane

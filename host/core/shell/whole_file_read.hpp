// Reading a file opened for read_file into one answer, within the size a
// document may have: the command's own road, and each transport's when it
// cannot let the page's engine read the file itself.
#pragma once

#include "core/shell/ipc.hpp"

#include <cstdint>
#include <optional>

namespace folvane {

// The largest file `read_file` opens, 1 GiB: the page holds a document
// several times over (its bytes, PDF.js's copy in its worker, pdf-lib's copy
// when saving, the engine's copy of write_file's request body), so anything
// larger could hardly be saved again and is refused before any memory is
// taken for it.
inline constexpr std::uint64_t max_file_size = std::uint64_t{1} << 30;

// The refusal of a file over the limit: with its size when the file system
// told it, else only that the limit was passed.
[[nodiscard]] ipc::Result too_large(std::optional<std::uint64_t> size);

// The opened file's whole contents as bytes, or the failure's text.
[[nodiscard]] ipc::Result read_opened_file(ipc::OpenedFile file);

} // namespace folvane

// Taking a command's arguments by key from the call's argument object, with
// the argument-error texts the page receives.
#pragma once

#include "core/expected.hpp"
#include "core/ipc.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace folvane::args {

// A failure's text is the whole argument error the caller receives.
// A text argument.
Expected<std::string> take_string(std::string_view command, const ipc::Payload& payload,
                                  std::string_view key);

// A list of byte values 0–255, one JSON number per byte. Read in one pass over
// the list without building a value per number, as it can run to hundreds of MB.
Expected<std::vector<std::uint8_t>> take_bytes(std::string_view command,
                                               const ipc::Payload& payload, std::string_view key);

} // namespace folvane::args

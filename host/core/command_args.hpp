// Taking a command's arguments by key from the call's argument object, with
// the argument-error texts the page receives. Every taking checks the whole
// object: a key given twice or anything after the object is refused, so that
// no two readers can see different arguments in one call.
#pragma once

#include "core/expected.hpp"
#include "core/ipc.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane::args {

// "invalid args `key` for command `command`: " and the reason.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// A value as the reasons name it: "integer `5`", "string \"x\"", "sequence", "map", …
std::string describe(const nlohmann::json& value);

// A failure's text is the whole argument error the caller receives.
// A text argument.
Expected<std::string> take_string(std::string_view command, const ipc::Payload& payload,
                                  std::string_view key);

// A text argument that may be left out (absent or null).
Expected<std::optional<std::string>>
take_optional_string(std::string_view command, const ipc::Payload& payload, std::string_view key);

// Any JSON value, absent when the key is; no object inside it may hold a key twice.
Expected<std::optional<nlohmann::json>>
take_optional_value(std::string_view command, const ipc::Payload& payload, std::string_view key);

// A list of byte values 0–255, one JSON number per byte. Read in one pass over
// the list without building a value per number, as it can run to hundreds of MB.
Expected<std::vector<std::uint8_t>> take_bytes(std::string_view command,
                                               const ipc::Payload& payload, std::string_view key);

} // namespace folvane::args

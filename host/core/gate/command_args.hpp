// Taking a command's arguments by key from the call's argument object, with
// the argument-error texts the page receives. Every taking checks the whole
// object: a key given twice or anything after the object is refused, so that
// no two readers can see different arguments in one call.
#pragma once

#include "core/base/expected.hpp"
#include "core/shell/ipc.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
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

// Bytes taken from the arguments: read from a JSON list into a buffer of their
// own, or the call's byte argument, seen where it lies in the payload (which
// must outlive this). Moving keeps the view valid: a moved vector keeps its buffer.
class TakenBytes {
public:
  explicit TakenBytes(std::vector<std::uint8_t> read) : read_(std::move(read)), view_(read_) {}
  explicit TakenBytes(std::span<const std::uint8_t> sent) : view_(sent), sent_(true) {}
  TakenBytes(TakenBytes&&) noexcept = default;
  TakenBytes& operator=(TakenBytes&&) noexcept = default;
  TakenBytes(const TakenBytes&) = delete;
  TakenBytes& operator=(const TakenBytes&) = delete;

  std::span<const std::uint8_t> bytes() const { return view_; }
  // The call's byte argument, sent beside the text, rather than a JSON list.
  bool sent() const { return sent_; }

private:
  std::vector<std::uint8_t> read_;
  std::span<const std::uint8_t> view_;
  bool sent_ = false;
};

// A list of byte values 0–255, one JSON number per byte. Read in one pass over
// the list without building a value per number, as it can run to hundreds of
// MB. The call's byte argument, sent beside the JSON text, is taken as it is.
Expected<TakenBytes> take_bytes(std::string_view command, const ipc::Payload& payload,
                                std::string_view key);

} // namespace folvane::args

#include "core/gate/command_args.hpp"

#include "core/base/byte_buffer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>

namespace folvane::args {
namespace {

constexpr auto npos = std::string_view::npos;

// Names the argument in every error text.
struct ArgumentName {
  std::string_view command;
  std::string_view key;

  Error error(std::string_view reason) const { return {argument_error(command, key, reason)}; }
  Error missing() const {
    return error(
        std::string("command ").append(command).append(" missing required key ").append(key));
  }
  Error bytes_payload() const {
    return error(std::string("command ")
                     .append(command)
                     .append(" expected a value for key ")
                     .append(key)
                     .append(" but the IPC call used a bytes payload"));
  }
  Error invalid_type(std::string_view found, std::string_view wanted) const {
    return error(std::string("invalid type: ").append(found).append(", expected ").append(wanted));
  }
  Error invalid_value(std::string_view found, std::string_view wanted) const {
    return error(std::string("invalid value: ").append(found).append(", expected ").append(wanted));
  }
  // The bridge always sends well-formed JSON; this only keeps a broken text from going unnoticed.
  Error malformed(std::size_t at) const {
    return error("malformed JSON at byte " + std::to_string(at));
  }
  // A key given twice would leave open which value counts.
  Error duplicate(std::string_view duplicated) const {
    return error(std::string("duplicate key `").append(duplicated).append("`"));
  }
  Error trailing(std::size_t at) const {
    return error("trailing characters at byte " + std::to_string(at));
  }
};

bool is_json_space(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_space(text[at])) {
    ++at;
  }
  return at;
}

const char* skip_space(const char* at) {
  while (is_json_space(*at)) {
    ++at;
  }
  return at;
}

// One past the closing quote of the string opening at `at`, or npos if it
// never closes. `text` is a whole payload, so a NUL follows its last character:
// strcspn jumps over plain characters many at a time.
std::size_t string_end(std::string_view text, std::size_t at) {
  const char* const base = text.data();
  std::size_t i = at + 1;
  while (i < text.size()) {
    i += std::strcspn(base + i, "\"\\");
    if (i >= text.size()) {
      return npos;
    }
    if (base[i] == '"') {
      return i + 1;
    }
    if (base[i] != '\\') {
      return npos; // a NUL inside the text is never valid JSON
    }
    i += 2;
  }
  return npos;
}

// One past the value starting at `at`, found from its brackets and quotes
// only: a value is checked in full when it is taken, not when it is passed
// over. Lists of numbers run to hundreds of MB, hence the jumps from one
// bracket or quote to the next.
std::size_t value_end(std::string_view text, std::size_t at) {
  const char first = text[at];
  if (first == '"') {
    return string_end(text, at);
  }
  if (first == '[' || first == '{') {
    const char* const base = text.data();
    std::size_t depth = 0;
    for (std::size_t i = at; i < text.size(); i += std::strcspn(base + i, "\"[]{}")) {
      const char c = base[i];
      if (c == '"') {
        i = string_end(text, i);
        if (i == npos) {
          return npos;
        }
      } else if (c == '[' || c == '{') {
        ++depth;
        ++i;
      } else if (c == ']' || c == '}') {
        ++i;
        if (--depth == 0) {
          return i;
        }
      } else {
        return npos; // a NUL inside the text is never valid JSON
      }
    }
    return npos;
  }
  std::size_t i = at;
  while (i < text.size() && !is_json_space(text[i]) && text[i] != ',' && text[i] != ']' &&
         text[i] != '}') {
    ++i;
  }
  return i == at ? npos : i;
}

std::optional<nlohmann::json> parse_value(std::string_view token) {
  auto value = nlohmann::json::parse(token.begin(), token.end(), nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

// Where the value of the wanted key begins (npos when the object has no such
// key), with the keys met up to there. The members before it have been
// checked: well formed and no key twice; without the key, so has the rest.
struct Located {
  std::size_t begin = npos;
  std::vector<std::string> keys;
};

// The key of the member starting at `at`; `at` moves on to its value.
Expected<std::string> read_key(std::string_view text, std::size_t& at, const ArgumentName& name) {
  if (at == text.size() || text[at] != '"') {
    return name.malformed(at);
  }
  const std::size_t key_end = string_end(text, at);
  auto key = key_end == npos ? std::nullopt : parse_value(text.substr(at, key_end - at));
  if (!key) {
    return name.malformed(at);
  }
  at = skip_space(text, key_end);
  if (at == text.size() || text[at] != ':') {
    return name.malformed(at);
  }
  at = skip_space(text, at + 1);
  if (at == text.size()) {
    return name.malformed(at);
  }
  return std::move(key->get_ref<std::string&>());
}

std::optional<Error> note_key(std::vector<std::string>& keys, std::string key,
                              const ArgumentName& name) {
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
    return name.duplicate(key);
  }
  keys.push_back(std::move(key));
  return std::nullopt;
}

// After a member's value, which ends at `at`: true with `at` on the next
// member, or false at the object's closing brace, which must end the text.
Expected<bool> next_member(std::string_view text, std::size_t& at, const ArgumentName& name) {
  at = skip_space(text, at);
  if (at < text.size() && text[at] == ',') {
    at = skip_space(text, at + 1);
    return true;
  }
  if (at < text.size() && text[at] == '}') {
    at = skip_space(text, at + 1);
    if (at != text.size()) {
      return name.trailing(at);
    }
    return false;
  }
  return name.malformed(at);
}

// Anything that is not an object simply has no keys.
Expected<Located> locate(const ipc::Payload& payload, const ArgumentName& name) {
  if (payload.kind == ipc::Payload::Kind::raw) {
    return name.bytes_payload();
  }
  const std::string_view text = payload.json;
  std::size_t at = skip_space(text, 0);
  if (at == text.size() || text[at] != '{') {
    return Located{};
  }
  at = skip_space(text, at + 1);
  if (at < text.size() && text[at] == '}') {
    at = skip_space(text, at + 1);
    if (at != text.size()) {
      return name.trailing(at);
    }
    return Located{};
  }
  Located located;
  for (;;) {
    auto key = read_key(text, at, name);
    if (!key) {
      return Error{key.error()};
    }
    const bool wanted = *key == name.key;
    if (auto duplicate = note_key(located.keys, std::move(*key), name)) {
      return *duplicate;
    }
    if (wanted) {
      located.begin = at;
      return located;
    }
    const std::size_t end = value_end(text, at);
    if (end == npos) {
      return name.malformed(at);
    }
    at = end;
    auto more = next_member(text, at, name);
    if (!more) {
      return Error{more.error()};
    }
    if (!*more) {
      return located;
    }
  }
}

// The members after the taken value, which ends at `at`: well formed, no key
// given twice, and nothing after the object.
std::optional<Error> check_rest(std::string_view text, std::size_t at,
                                std::vector<std::string> keys, const ArgumentName& name) {
  for (;;) {
    auto more = next_member(text, at, name);
    if (!more) {
      return Error{more.error()};
    }
    if (!*more) {
      return std::nullopt;
    }
    auto key = read_key(text, at, name);
    if (!key) {
      return Error{key.error()};
    }
    if (auto duplicate = note_key(keys, std::move(*key), name)) {
      return duplicate;
    }
    const std::size_t end = value_end(text, at);
    if (end == npos) {
      return name.malformed(at);
    }
    at = end;
  }
}

// A string as it appears inside an error text: quoted, with control characters escaped.
std::string quoted_for_message(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        char escape[8] = "\\u{";
        char* end = std::to_chars(escape + 3, escape + 5, static_cast<unsigned char>(c), 16).ptr;
        *end++ = '}';
        out.append(escape, end);
      } else {
        out += c;
      }
    }
  }
  out += '"';
  return out;
}

// Shortest text that reads back as the same number, never in exponent form,
// and always with a decimal point so that it reads as a fraction: "1.0", "0.5".
std::string float_text(double value) {
  char buffer[400];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  std::string text(buffer, end);
  if (std::isfinite(value) && text.find('.') == npos) {
    text += ".0";
  }
  return text;
}

std::string describe_value(const nlohmann::json& value) {
  switch (value.type()) {
  case nlohmann::json::value_t::string:
    return std::string("string ").append(quoted_for_message(value.get_ref<const std::string&>()));
  case nlohmann::json::value_t::boolean:
    return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case nlohmann::json::value_t::number_unsigned:
    return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  case nlohmann::json::value_t::number_integer:
    return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
  case nlohmann::json::value_t::number_float:
    return "floating point `" + float_text(value.get<double>()) + "`";
  case nlohmann::json::value_t::array:
    return "sequence";
  case nlohmann::json::value_t::object:
    return "map";
  default:
    return "unit value";
  }
}

const char* kind_of_container(char first) {
  return first == '[' ? "sequence" : first == '{' ? "map" : nullptr;
}

struct Scalar {
  nlohmann::json value;
  std::size_t end;
};

// The string, number or literal starting at `at`, or nullopt when it is not valid JSON.
std::optional<Scalar> read_scalar(std::string_view text, std::size_t at) {
  const std::size_t end = at == text.size() ? npos : value_end(text, at);
  if (end == npos) {
    return std::nullopt;
  }
  auto value = parse_value(text.substr(at, end - at));
  if (!value) {
    return std::nullopt;
  }
  return Scalar{std::move(*value), end};
}

// Lists and maps are named from their first character, without reading them.
Error wrong_type(std::string_view text, std::size_t at, std::string_view wanted,
                 const ArgumentName& name) {
  if (const char* kind = kind_of_container(text[at])) {
    return name.invalid_type(kind, wanted);
  }
  const auto scalar = read_scalar(text, at);
  if (!scalar) {
    return name.malformed(at);
  }
  return name.invalid_type(describe_value(scalar->value), wanted);
}

bool continues_number(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
}

// One to three digits without a leading zero, at most 255. Returns where the
// number ends, or nullptr when the element needs reading in full.
const char* read_plain_byte(const char* at, std::uint8_t& byte) {
  unsigned value = static_cast<unsigned char>(*at) - unsigned{'0'};
  if (value > 9) {
    return nullptr;
  }
  ++at;
  if (value != 0) {
    for (int more = 0; more < 2; ++more) {
      const unsigned digit = static_cast<unsigned char>(*at) - unsigned{'0'};
      if (digit > 9) {
        break;
      }
      value = value * 10 + digit;
      ++at;
    }
  }
  if (value > 255 || continues_number(*at)) {
    return nullptr;
  }
  byte = static_cast<std::uint8_t>(value);
  return at;
}

// The bulk of every list: a plain number directly followed by a comma, read
// from the next four characters at once without a branch per digit. Returns
// the characters used with the comma, or 0 when the element needs reading in full.
unsigned read_packed_byte(const char* at, std::uint8_t& byte) {
  if constexpr (std::endian::native != std::endian::little) {
    return 0;
  }
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  // Zero in each byte that holds a digit: its high half is 3, also after
  // adding 6. A carry out of a byte only spoils the bytes after it, which are
  // past the first non-digit anyway.
  const std::uint32_t not_digit =
      ((word & 0xF0F0F0F0) ^ 0x30303030) | (((word + 0x06060606) & 0xF0F0F0F0) ^ 0x30303030);
  const unsigned length = static_cast<unsigned>(std::countr_zero(not_digit)) / 8;
  if (length == 0 || length == 4 || ((word >> (8 * length)) & 0xFF) != ',') {
    return 0;
  }
  // Shift the digits up so that they fill the hundreds, tens and ones places
  // whatever their count: no branch on the length.
  const std::uint32_t digits = (word - 0x30303030) & ((1u << (8 * length)) - 1);
  const std::uint32_t places = digits << (8 * (3 - length));
  const unsigned value =
      (places & 0xFF) * 100 + ((places >> 8) & 0xFF) * 10 + ((places >> 16) & 0xFF);
  const bool leading_zero = length > 1 && (digits & 0xFF) == 0;
  if (leading_zero || value > 255) {
    return 0;
  }
  byte = static_cast<std::uint8_t>(value);
  return length + 1;
}

struct Element {
  std::uint8_t byte;
  std::size_t end;
};

// Any element, read in full: a number in any form, or a value of another type.
Expected<Element> read_element(const std::string& text, std::size_t at, const ArgumentName& name) {
  std::uint8_t byte;
  if (const char* next = read_plain_byte(text.data() + at, byte)) {
    return Element{byte, static_cast<std::size_t>(next - text.data())};
  }
  if (const char* kind = kind_of_container(text[at])) {
    return name.invalid_type(kind, "u8");
  }
  const auto scalar = read_scalar(text, at);
  if (!scalar) {
    return name.malformed(at);
  }
  const nlohmann::json& value = scalar->value;
  if (!value.is_number_integer()) {
    return name.invalid_type(describe_value(value), "u8");
  }
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= 255
                            : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255;
  if (!in_range) {
    return name.invalid_value(describe_value(value), "u8");
  }
  return Element{static_cast<std::uint8_t>(value.get<std::int64_t>()), scalar->end};
}

// Room for at least one more byte, and within the reservation while it lasts.
std::size_t next_room(const std::vector<std::uint8_t>& bytes, std::size_t used) {
  constexpr std::size_t room_step = 1 << 16;
  const std::size_t wanted = used + room_step;
  return bytes.capacity() > used ? std::min(wanted, bytes.capacity()) : wanted;
}

// The list opening at `begin`. The text's terminating NUL is no number, space
// or separator, so it stops every scan below without a length check.
// `end` becomes the position after the closing bracket.
Expected<std::vector<std::uint8_t>> read_byte_list(const std::string& text, std::size_t begin,
                                                   std::size_t& end_of_list,
                                                   const ArgumentName& name) {
  std::vector<std::uint8_t> bytes;
  // Every number but the last takes at least two characters with its comma.
  reserve_large(bytes, (text.size() - begin) / 2 + 1);
  const char* const base = text.data();
  const char* const end = base + text.size();
  const char* at = skip_space(base + begin + 1);
  if (*at == ']') {
    end_of_list = static_cast<std::size_t>(at + 1 - base);
    return bytes;
  }
  // Bytes go through a local pointer into room made ahead: storing through
  // the vector would reload its bounds after every byte.
  std::uint8_t* out = bytes.data();
  std::uint8_t* room_end = out;
  for (;;) {
    if (out == room_end) {
      const std::size_t used = static_cast<std::size_t>(out - bytes.data());
      bytes.resize(next_room(bytes, used));
      out = bytes.data() + used;
      room_end = bytes.data() + bytes.size();
    }
    std::uint8_t byte;
    if (end - at >= 4) {
      if (const unsigned length = read_packed_byte(at, byte)) {
        *out++ = byte;
        at += length;
        continue;
      }
    }
    at = skip_space(at);
    auto element = read_element(text, static_cast<std::size_t>(at - base), name);
    if (!element) {
      return Error{element.error()};
    }
    *out++ = element->byte;
    at = skip_space(base + element->end);
    if (*at == ',') {
      ++at;
    } else if (*at == ']') {
      bytes.resize(static_cast<std::size_t>(out - bytes.data()));
      end_of_list = static_cast<std::size_t>(at + 1 - base);
      return bytes;
    } else {
      return name.malformed(static_cast<std::size_t>(at - base));
    }
  }
}

// A text, or nullopt when the key is absent (or null, where that counts as absent).
Expected<std::optional<std::string>> take_text(const ArgumentName& name,
                                               const ipc::Payload& payload, bool null_is_absent) {
  auto located = locate(payload, name);
  if (!located) {
    return Error{located.error()};
  }
  if (located->begin == npos) {
    return std::optional<std::string>();
  }
  const std::size_t begin = located->begin;
  const std::string_view text = payload.json;
  if (text[begin] != '"' && !(null_is_absent && text.substr(begin).starts_with("null"))) {
    return wrong_type(text, begin, "a string", name);
  }
  auto scalar = read_scalar(text, begin);
  if (!scalar) {
    return name.malformed(begin);
  }
  if (auto error = check_rest(text, scalar->end, std::move(located->keys), name)) {
    return *error;
  }
  if (scalar->value.is_null()) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(scalar->value.get_ref<std::string&>()));
}

// Every object in a taken value: no key twice.
Expected<nlohmann::json> parse_taken_value(std::string_view token, std::size_t at,
                                           const ArgumentName& name) {
  std::vector<std::vector<std::string>> open_objects;
  std::optional<std::string> duplicated;
  const nlohmann::json::parser_callback_t note = [&](int, nlohmann::json::parse_event_t event,
                                                     nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      open_objects.pop_back();
    } else if (event == Event::key && !duplicated) {
      auto& keys = open_objects.back();
      const auto& key = parsed.get_ref<const std::string&>();
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
        duplicated = key;
      }
      keys.push_back(key);
    }
    return true;
  };
  auto value = nlohmann::json::parse(token.begin(), token.end(), note, false);
  if (value.is_discarded()) {
    return name.malformed(at);
  }
  if (duplicated) {
    return name.duplicate(*duplicated);
  }
  return value;
}

} // namespace

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string describe(const nlohmann::json& value) {
  return describe_value(value);
}

Expected<std::string> take_string(std::string_view command, const ipc::Payload& payload,
                                  std::string_view key) {
  auto text = take_text(ArgumentName{command, key}, payload, false);
  if (!text) {
    return Error{text.error()};
  }
  if (!*text) {
    return ArgumentName{command, key}.missing();
  }
  return std::move(**text);
}

Expected<std::optional<std::string>>
take_optional_string(std::string_view command, const ipc::Payload& payload, std::string_view key) {
  return take_text(ArgumentName{command, key}, payload, true);
}

Expected<std::optional<nlohmann::json>>
take_optional_value(std::string_view command, const ipc::Payload& payload, std::string_view key) {
  const ArgumentName name{command, key};
  auto located = locate(payload, name);
  if (!located) {
    return Error{located.error()};
  }
  if (located->begin == npos) {
    return std::optional<nlohmann::json>();
  }
  const std::size_t begin = located->begin;
  const std::string_view text = payload.json;
  const std::size_t end = value_end(text, begin);
  if (end == npos) {
    return name.malformed(begin);
  }
  auto value = parse_taken_value(text.substr(begin, end - begin), begin, name);
  if (!value) {
    return Error{value.error()};
  }
  if (auto error = check_rest(text, end, std::move(located->keys), name)) {
    return *error;
  }
  return std::optional<nlohmann::json>(std::move(*value));
}

Expected<TakenBytes> take_bytes(std::string_view command, const ipc::Payload& payload,
                                std::string_view key) {
  const ArgumentName name{command, key};
  auto located = locate(payload, name);
  if (!located) {
    return Error{located.error()};
  }
  if (located->begin == npos) {
    return name.missing();
  }
  const std::size_t begin = located->begin;
  if (payload.json[begin] != '[') {
    return wrong_type(payload.json, begin, "a sequence", name);
  }
  std::size_t end = npos;
  auto bytes = read_byte_list(payload.json, begin, end, name);
  if (!bytes) {
    return Error{bytes.error()};
  }
  if (auto error = check_rest(payload.json, end, std::move(located->keys), name)) {
    return *error;
  }
  // The byte argument sent beside the text stands there as an empty list.
  if (bytes->empty() && !payload.raw_key.empty() && payload.raw_key == key) {
    return TakenBytes(std::span<const std::uint8_t>(payload.raw));
  }
  return TakenBytes(std::move(*bytes));
}

} // namespace folvane::args

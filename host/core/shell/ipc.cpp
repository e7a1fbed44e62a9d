/*
 * Turns arbitrary bytes into a quoted JSON string in one pass. ASCII bytes go through the escaper;
 * any other byte must start a well-formed UTF-8 sequence, which is copied whole, or else that
 * single byte is replaced.
 */
#include "core/shell/ipc.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace folvane::ipc {
namespace {

// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when the
// bytes there are not one (overlong forms and surrogates included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t code_point = 0;
  std::uint32_t smallest = 0;
  // C0 and C1 could only begin overlong forms, and a lone continuation byte (80 to BF) begins
  // nothing, so all of them fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  // E0 80 AF decodes to 0x2F, below the three-byte minimum of 0x800, and ED A0 80 to the surrogate
  // 0xD800: both are refused.
  if (code_point < smallest || code_point > 0x10FFFF || surrogate) {
    return 0;
  }
  return length;
}

void append_ascii_escaped(std::string& out, char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
  case '"':
    out += "\\\"";
    return;
  case '\\':
    out += "\\\\";
    return;
  case '\b':
    out += "\\b";
    return;
  case '\f':
    out += "\\f";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  default:
    break;
  }
  if (static_cast<unsigned char>(c) < 0x20) {
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 0xF];
    return;
  }
  out += c;
}

} // namespace

// Bytes that are not UTF-8 (a file name can hold any) become U+FFFD, so the
// page always receives valid JSON.
std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      append_ascii_escaped(out, text[at]);
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  out += '"';
  return out;
}

} // namespace folvane::ipc

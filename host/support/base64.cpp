/*
 * Encodes bytes three at a time, as a 24-bit number cut into four 6-bit alphabet indices; a
 * shorter last group is padded.
 */
#include "support/base64.hpp"

namespace folvane {

std::string base64_encode(std::span<const std::uint8_t> data) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t n = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = data.size() - i;
  // One byte left gives two letters and two '=': 0x4D becomes TQ==. Two bytes give three letters
  // and one '='.
  if (rest > 0) {
    std::uint32_t n = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

} // namespace folvane

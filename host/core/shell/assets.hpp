// The interface compiled into the executable: a table of Brotli-compressed
// files keyed by absolute path, and how a request path finds one of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace folvane::assets {

struct Entry {
  std::string_view key; // absolute path, e.g. "/index.html"
  std::span<const std::uint8_t> compressed;
  std::size_t plain_size;
  std::string_view content_type;
};

struct Table {
  std::span<const Entry> entries;
  // "'sha256-…'" policy source expressions, one per script asset, in table order.
  std::span<const std::string_view> script_hashes;

  const Entry* find(std::string_view key) const;
  // The plain bytes, decompressed afresh; nothing when the key is absent or its
  // entry does not decompress to the recorded size.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Script hashes that apply to an HTML page: the shared ones (the document
  // has no inline scripts of its own).
  std::vector<std::string> hashes_for_page(std::string_view key) const;
};

// The table generated from the built interface at build time.
const Table& compiled_table();

inline constexpr std::string_view document_key = "/index.html";

struct Served {
  std::vector<std::uint8_t> body;
  std::string content_type;
};

std::string percent_decode(std::string_view text);

// The key a request path stands for: percent-decoded, without a trailing "/",
// the empty path meaning the document.
std::string key_for_path(std::string_view path);

// Answers one request path; unknown paths get the document. Nothing only when
// the document itself is missing.
std::optional<Served> serve(const Table& table, std::string_view path);

} // namespace folvane::assets

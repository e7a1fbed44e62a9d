/*
 * Looks up embedded files by path and unpacks them with Brotli on each request. serve turns the
 * path into a key, tries that entry, and falls back to the main document.
 */
#include "core/shell/assets.hpp"

#include "core/base/log.hpp"

#include <brotli/decode.h>

namespace folvane::assets {

const Entry* Table::find(std::string_view key) const {
  for (const Entry& entry : entries) {
    if (entry.key == key) {
      return &entry;
    }
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> Table::get(std::string_view key) const {
  const Entry* entry = find(key);
  if (entry == nullptr) {
    return std::nullopt;
  }
  // The recorded size fixes the buffer, and output of any other length counts as a failure, just
  // like data that does not decode.
  std::vector<std::uint8_t> plain(entry->plain_size);
  std::size_t plain_size = plain.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(
      entry->compressed.size(), entry->compressed.data(), &plain_size, plain.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || plain_size != entry->plain_size) {
    return std::nullopt;
  }
  return plain;
}

// The page's name is ignored: each page gets the same full list.
std::vector<std::string> Table::hashes_for_page(std::string_view) const {
  return {script_hashes.begin(), script_hashes.end()};
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

} // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and valid: "%2F" gives 2 * 16 + 15 = 47, a slash, while "%zz" or
    // a "%" at the end is kept as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += char(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string key_for_path(std::string_view path) {
  std::string key = percent_decode(path);
  // Decoding comes first, so an encoded slash at the end is removed too. Only one goes: "/a/"
  // becomes "/a", and "/" becomes empty and so the document.
  if (!key.empty() && key.back() == '/') {
    key.pop_back();
  }
  if (key.empty()) {
    return std::string(document_key);
  }
  return key;
}

std::optional<Served> serve(const Table& table, std::string_view path) {
  std::string key = key_for_path(path);
  if (auto body = table.get(key)) {
    // find cannot return null here, because get has just succeeded with the same key.
    return Served{std::move(*body), std::string(table.find(key)->content_type)};
  }
  log::debug("asset not found, serving the document instead: " + key);
  const Entry* document = table.find(document_key);
  auto body = table.get(document_key);
  // Also reached when the entry exists but did not unpack; without a usable document there is
  // nothing to serve.
  if (document == nullptr || !body) {
    return std::nullopt;
  }
  return Served{std::move(*body), std::string(document->content_type)};
}

} // namespace folvane::assets

/*
 * Checks the interface files compiled into the program and the lookup that serves them to the
 * page. The entries hold brotli bytes with their unpacked size; Table::get unpacks one by its
 * exact key, and serve decodes a path, asks the table and falls back to the document. Some tests
 * read the real compiled table, while others build small tables with the local brotli helper, so
 * that an entry can be damaged or the document left out. The SHA-256 and base64 helpers are tested
 * against known digests, because the script hash test computes its expected values with them.
 */
#include "core/shell/assets.hpp"
#include "support/base64.hpp"
#include "support/sha256.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

namespace folvane::assets {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Gives the first entry in table order whose key starts with the prefix, or null. The content type
// is not looked at, so the prefix must be long enough to tell files apart.
const Entry* script_entry(std::string_view prefix) {
  for (const Entry& entry : compiled_table().entries) {
    if (entry.key.starts_with(prefix)) {
      return &entry;
    }
  }
  return nullptr;
}

TEST(CompiledAssets, HoldTheFourInterfaceFiles) {
  const Table& table = compiled_table();
  // The fixed indexes below rely on this count, so a mismatch ends the test before they are used.
  ASSERT_EQ(table.entries.size(), 4u);
  EXPECT_EQ(table.entries[0].key, "/index.html");
  EXPECT_EQ(table.entries[0].content_type, "text/html");
  EXPECT_EQ(table.entries[1].content_type, "text/css");
  ASSERT_NE(script_entry("/assets/index-"), nullptr);
  ASSERT_NE(script_entry("/assets/pdf.worker.min-"), nullptr);
  EXPECT_EQ(script_entry("/assets/pdf.worker.min-")->content_type, "text/javascript");
}

TEST(CompiledAssets, DocumentRefersToTheCompiledScriptAndStyleSheet) {
  std::string document = text_of(*compiled_table().get("/index.html"));
  for (const Entry& entry : compiled_table().entries) {
    // The document is not expected to name itself or the PDF worker; the remaining keys must
    // appear in it as written.
    if (entry.key != "/index.html" && !entry.key.starts_with("/assets/pdf.worker")) {
      EXPECT_NE(document.find(std::string(entry.key)), std::string::npos) << entry.key;
    }
  }
  EXPECT_EQ(document.find("<script>"), std::string::npos) << "no inline scripts";
}

TEST(CompiledAssets, ScriptHashesAreSha256OfThePlainBytes) {
  const Table& table = compiled_table();
  std::vector<std::string> expected;
  for (const Entry& entry : table.entries) {
    if (entry.content_type == "text/javascript") {
      // The hash is taken over the unpacked bytes, because a browser hashes the script text it
      // runs, not the compressed form. Expected values follow table order, which the comparison
      // below depends on.
      auto plain = *table.get(entry.key);
      expected.push_back("'sha256-" + base64_encode(sha256(plain)) + "'");
    }
  }
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(table.script_hashes.begin(), table.script_hashes.end()),
            expected);
  EXPECT_EQ(table.hashes_for_page("/index.html"), expected);
}

TEST(Sha256, MatchesKnownDigests) {
  struct Case {
    std::string input;
    std::string base64;
  };
  // The first two inputs fit one 64-byte block with their padding; the third needs 56 + 1 + 8 = 65
  // bytes and so runs into a second.
  const Case cases[] = {
      {"", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"abc", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="},
      // 56 bytes: the length no longer fits in the first final block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
    EXPECT_EQ(base64_encode(sha256(bytes)), c.base64) << c.input;
  }
}

TEST(Serving, RootAndDocumentPathGiveTheDocument) {
  const Table& table = compiled_table();
  auto document = *table.get("/index.html");
  for (std::string_view path : {"", "/", "/index.html", "/index.html/"}) {
    auto served = serve(table, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->body, document) << path;
    EXPECT_EQ(served->content_type, "text/html") << path;
  }
}

TEST(Serving, PercentEncodedWorkerPathFindsTheWorker) {
  const Table& table = compiled_table();
  std::string key(script_entry("/assets/pdf.worker.min-")->key);
  // Each find runs on the string as it stands, so the first replacement, which adds two
  // characters, cannot misplace the second. The path becomes /%61ssets/pdf.worker%2Emin- and so
  // on.
  std::string encoded = key;
  encoded.replace(encoded.find(".min"), 1, "%2E");   // "." of ".min"
  encoded.replace(encoded.find("assets"), 1, "%61"); // "a" of "assets"
  auto served = serve(table, encoded);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content_type, "text/javascript");
  EXPECT_EQ(served->body, *table.get(key));
}

TEST(Serving, UnknownPathsOfAnyExtensionGetTheDocument) {
  const Table& table = compiled_table();
  auto document = *table.get("/index.html");
  // Keys must match whole: a path under /assets/ or with a script's extension still gets the
  // document, as HTML.
  for (std::string_view path : {"/missing.js", "/assets/other.css", "/a/b/c.png", "/favicon.ico",
                                "/no-extension", "/assets/index.mjs"}) {
    auto served = serve(table, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->content_type, "text/html") << path;
    EXPECT_EQ(served->body, document) << path;
  }
}

TEST(Serving, PercentDecodingLeavesMalformedEscapesAlone) {
  EXPECT_EQ(percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  // An escape needs two hex digits: zz are not hex and %4 ends too early, so both stay as text.
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
  EXPECT_EQ(percent_decode("/%2f"), "//");
}

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  // size goes in as the room available and comes out as the bytes written, which is why the buffer
  // is trimmed afterwards.
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(Serving, AnEntryThatFailsToDecompressCountsAsAbsent) {
  auto document = brotli("<!doctype html>");
  auto style = brotli("body{}");
  std::vector<std::uint8_t> corrupted = style;
  // The stream is both altered in the middle and one byte short.
  corrupted[corrupted.size() / 2] ^= 0xff;
  corrupted.resize(corrupted.size() - 1);
  // The number is the unpacked size: body{} is 6 bytes, so the entry that says 7 unpacks but is
  // still rejected.
  const Entry entries[] = {
      {"/index.html", document, 15, "text/html"},
      {"/good.css", style, 6, "text/css"},
      {"/bad.css", corrupted, 6, "text/css"},
      {"/wrong-size.css", style, 7, "text/css"},
  };
  Table table{entries, {}};
  EXPECT_EQ(text_of(serve(table, "/good.css")->body), "body{}");
  for (std::string_view path : {"/bad.css", "/wrong-size.css"}) {
    EXPECT_FALSE(table.get(path)) << path;
    auto served = serve(table, path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->content_type, "text/html") << path;
    EXPECT_EQ(text_of(served->body), "<!doctype html>") << path;
  }
}

// The fallback needs /index.html in the table. Without it an unknown path gives no result, while a
// known one is still served.
TEST(Serving, WithoutTheDocumentUnknownPathsFail) {
  auto style = brotli("body{}");
  const Entry entries[] = {{"/good.css", style, 6, "text/css"}};
  Table table{entries, {}};
  EXPECT_FALSE(serve(table, "/missing"));
  EXPECT_TRUE(serve(table, "/good.css"));
}

} // namespace
} // namespace folvane::assets

/*
 * Checks how one argument is taken out of a command's call, covering text, bytes, optional text
 * and whole JSON values. The helpers build a Payload, the take functions read it, and the result
 * is compared either with the decoded value or with the exact error text. Byte arguments reach
 * take_bytes in two ways, as a list of numbers in the JSON text or in the payload's raw field
 * beside an empty list. Error texts are compared in full, including byte offsets counted from zero
 * at the start of the JSON text, so a change of wording or of scanning order shows up here.
 */
#include "core/gate/command_args.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using folvane::Expected;
using folvane::args::take_bytes;
using folvane::args::take_string;
using folvane::ipc::Payload;

// Leaves kind, raw and raw_key at their defaults, so a byte argument has to come from the list in
// the text unless the test fills in the body afterwards.
Payload json_payload(std::string text) {
  Payload payload;
  payload.json = std::move(text);
  return payload;
}

// The body holds bytes, yet raw_key is not set and the text is empty, so no key can be found by
// any route.
Payload raw_payload() {
  Payload payload;
  payload.kind = Payload::Kind::raw;
  payload.json.clear();
  payload.raw = {1, 2, 3};
  return payload;
}

// Copies the view into a vector, which EXPECT_EQ can compare and print. The copy also outlives the
// TakenBytes it came from.
std::vector<std::uint8_t> bytes_of(const folvane::args::TakenBytes& taken) {
  return {taken.bytes().begin(), taken.bytes().end()};
}

// Success turns into the marker "<taken>", so one string comparison covers both outcomes and an
// unexpected success prints readably instead of reading an error that is not there.
template <class T> std::string error_of(const Expected<T>& taken) {
  return taken ? "<taken>" : taken.error();
}

// Writes compact JSON: {1, 0, 255} becomes "[1,0,255]" and no bytes give "[]". std::to_string
// widens the byte to int, so digits are written and not a character.
std::string json_list(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) {
      text += ',';
    }
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

// Shared by several tests: expected is the decoded text where taking succeeds, and the reason
// after the fixed prefix where it fails.
struct TextCase {
  std::string json;
  std::string expected;
};

TEST(TakeString, DecodesTheTextWhereverTheKeyStands) {
  const std::vector<TextCase> cases = {
      {R"({"path":"/tmp/a.pdf"})", "/tmp/a.pdf"},
      {R"({"path":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \n"})", "caf\u00e9 \U0001F600 \"q\" \\ / \n"},
      {"{\"path\":\"r\xC3\xA9sum\xC3\xA9.pdf\"}", "r\xC3\xA9sum\xC3\xA9.pdf"},
      {" \n{ \"other\" : [1, {\"x\": \"]}\\\"\"}] , \"path\" :\t\"p\" } ", "p"},
      {R"({"p\u0061th":"escaped key"})", "escaped key"},
      {R"({"path":""})", ""},
      // A NUL is a valid character here; the command itself refuses it.
      {R"({"path":"a\u0000b"})", std::string("a\0b", 3)},
  };
  for (const auto& [json, expected] : cases) {
    auto taken = take_string("read_file", json_payload(json), "path");
    // Has to be an ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(taken) << json << ": " << error_of(taken);
    EXPECT_EQ(*taken, expected) << json;
  }
}

TEST(TakeString, ErrorsNameTheKeyTheCommandAndTheReason) {
  // Expected for an object without the key and also for empty text, lists, null and a bare string.
  // Keys match exactly, so "Path" and "path " do not count as path.
  const std::string missing = "command read_file missing required key path";
  // Numbers are shown as they were parsed: 1e2 becomes 100.0, and 18446744073709551616, one more
  // than 64 unsigned bits can hold, becomes a floating point number. In {"path" "x"} the key ends
  // at byte 6 and byte 8 is the quote found where a colon was due. A malformed value is reported
  // at its own first byte, so the bad escape in {"path":"\x"} gives 8, not 9.
  const std::vector<TextCase> cases = {
      {"{}", missing},
      {R"({"Path":"x","path ":"y"})", missing},
      // Anything that is not an object has no keys.
      {"", missing},
      {"[]", missing},
      {"null", missing},
      {R"("path")", missing},
      {R"({"path":5})", "invalid type: integer `5`, expected a string"},
      {R"({"path":-1})", "invalid type: integer `-1`, expected a string"},
      {R"({"path":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"path":1e2})", "invalid type: floating point `100.0`, expected a string"},
      {R"({"path":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected a string"},
      {R"({"path":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"path":null})", "invalid type: unit value, expected a string"},
      {R"({"path":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"path":{"a":1}})", "invalid type: map, expected a string"},
      {"{", "malformed JSON at byte 1"},
      {R"({"path" "x"})", "malformed JSON at byte 8"},
      {R"({"a":1,})", "malformed JSON at byte 7"},
      {R"({"a":1 "path":"x"})", "malformed JSON at byte 7"},
      {R"({"path":"\x"})", "malformed JSON at byte 8"},
      {R"({"path":tru})", "malformed JSON at byte 8"},
      {R"({"path":"unclosed})", "malformed JSON at byte 8"},
  };
  for (const auto& [json, reason] : cases) {
    EXPECT_EQ(error_of(take_string("read_file", json_payload(json), "path")),
              "invalid args `path` for command `read_file`: " + reason)
        << json;
  }
}

// The bridge sends one byte argument as the request body and the other
// arguments as text in which it stands as an empty list.
TEST(TakeBytes, ByteArgumentBesideTheTextIsTakenWhereItStandsAsAnEmptyList) {
  struct Case {
    std::string json;
    // The key whose bytes travel in the body; it need not occur in the text.
    std::string raw_key;
    std::string path;     // taken, or the error's reason
    std::string contents; // the bytes taken, or the error's reason
  };
  // The body is used when raw_key names the key and its list is empty. A list with numbers wins
  // over the body, so [7] gives 7, and with raw_key "other" the empty list simply means no bytes.
  // A repeated contents key also fails the taking of path.
  const std::vector<Case> cases = {
      {R"({"path":"p","contents":[]})", "contents", "p", "1,0,255"},
      {R"({"contents": [ ] ,"path":"p"})", "contents", "p", "1,0,255"},
      {R"({"path":"p","contents":[7]})", "contents", "p", "7"},
      {R"({"path":"p","contents":[]})", "other", "p", ""},
      {R"({"path":[],"contents":[1]})", "path", "invalid type: sequence, expected a string", "1"},
      {R"({"path":"p"})", "contents", "p", "command write_file missing required key contents"},
      {R"({"path":"p","contents":"x"})", "contents", "p",
       R"(invalid type: string "x", expected a sequence)"},
      {R"({"path":"p","contents":[],"contents":[]})", "contents", "duplicate key `contents`",
       "duplicate key `contents`"},
      {"", "contents", "command write_file missing required key path",
       "command write_file missing required key contents"},
  };
  // Every byte adds at least one digit, so an empty text marks the first byte and the comma goes
  // between bytes only. No bytes give an empty text.
  const auto shown = [](std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
      text.append(text.empty() ? "" : ",").append(std::to_string(byte));
    }
    return text;
  };
  for (const auto& c : cases) {
    Payload payload = json_payload(c.json);
    // Set for each case, including those whose list must win over it, with kind left as
    // json_payload made it.
    payload.raw = {1, 0, 255};
    payload.raw_key = c.raw_key;
    auto path = take_string("write_file", payload, "path");
    // The actual outcome decides how c.path is read, as value or as reason. An unexpected failure
    // still shows, because the prefixed expectation then ends in "p" and not in the real reason.
    EXPECT_EQ(path ? *path : path.error(),
              path ? c.path : "invalid args `path` for command `write_file`: " + c.path)
        << c.json << " with " << c.raw_key << " in the body";
    auto contents = take_bytes("write_file", payload, "contents");
    EXPECT_EQ(contents ? shown(contents->bytes()) : contents.error(),
              contents ? c.contents
                       : "invalid args `contents` for command `write_file`: " + c.contents)
        << c.json << " with " << c.raw_key << " in the body";
  }
}

// The kind of payload is judged before the text is searched. The text is empty here, which in a
// JSON payload would give "missing required key" instead.
TEST(TakeArguments, BytesPayloadIsRefusedForEitherKind) {
  EXPECT_EQ(error_of(take_string("read_file", raw_payload(), "path")),
            "invalid args `path` for command `read_file`: command read_file expected a value for "
            "key path but the IPC call used a bytes payload");
  EXPECT_EQ(error_of(take_bytes("write_file", raw_payload(), "contents")),
            "invalid args `contents` for command `write_file`: command write_file expected a "
            "value for key contents but the IPC call used a bytes payload");
}

// Whichever argument is taken, the whole object is checked: a key given
// twice (any key, before or after the one taken) or anything after the
// object is refused, so the two arguments of write_file can never be taken
// from different readings of one call.
TEST(TakeArguments, WholeObjectIsCheckedWhicheverKeyIsTaken) {
  struct Case {
    std::string json;
    std::string path_reason;     // "" when `path` is taken
    std::string contents_reason; // "" when `contents` is taken
  };
  const std::string twice_path = "duplicate key `path`";
  const std::string twice_contents = "duplicate key `contents`";
  // Both reasons agree in each row, since the outcome must not depend on which key is asked for.
  // In {"path":"a","contents":[1]} the closing brace is byte 26, so a stray x after it is reported
  // at 27, and at 28 if a space comes first. Blank space around the object is allowed, and a
  // repeated key is refused even when both values are equal.
  const std::vector<Case> cases = {
      {R"({"path":"a","contents":[1]})", "", ""},
      {" \n{\"path\":\"a\",\"contents\":[1]}\t\n", "", ""},
      {R"({"path":"a","contents":[1],"path":"b"})", twice_path, twice_path},
      {R"({"path":"a","path":"a","contents":[1]})", twice_path, twice_path},
      {R"({"contents":[1],"path":"a","contents":[2]})", twice_contents, twice_contents},
      {R"({"path":"a","x":1,"contents":[1],"x":2})", "duplicate key `x`", "duplicate key `x`"},
      {R"({"p\u0061th":"a","path":"b","contents":[]})", twice_path, twice_path},
      // A key twice inside a value passed over is that value's own business.
      {R"({"path":"a","contents":[],"other":{"k":1,"k":2}})", "", ""},
      {R"({"path":"a","contents":[1]}x)", "trailing characters at byte 27",
       "trailing characters at byte 27"},
      {R"({"path":"a","contents":[1]} {"path":"b"})", "trailing characters at byte 28",
       "trailing characters at byte 28"},
      {R"({"path":"a","contents":[1]}})", "trailing characters at byte 27",
       "trailing characters at byte 27"},
      {R"({}{"path":"a","contents":[1]})", "trailing characters at byte 2",
       "trailing characters at byte 2"},
      {R"({"path":"a","contents":[1],})", "malformed JSON at byte 27", "malformed JSON at byte 27"},
  };
  for (const auto& [json, path_reason, contents_reason] : cases) {
    // One const payload serves both calls, so taking path cannot use up or alter what taking
    // contents reads.
    const Payload payload = json_payload(json);
    const auto path = take_string("write_file", payload, "path");
    EXPECT_EQ(error_of(path), path_reason.empty()
                                  ? "<taken>"
                                  : "invalid args `path` for command `write_file`: " + path_reason)
        << json;
    const auto contents = take_bytes("write_file", payload, "contents");
    EXPECT_EQ(error_of(contents),
              contents_reason.empty()
                  ? "<taken>"
                  : "invalid args `contents` for command `write_file`: " + contents_reason)
        << json;
  }
}

TEST(TakeArguments, OptionalTextsAndWholeValues) {
  using folvane::args::take_optional_string;
  using folvane::args::take_optional_value;
  // The result has two layers: the outer one holds an error or an optional, the inner one a text
  // or nothing. Real text is put in quotes, so it cannot be mistaken for "<absent>". A null value
  // counts as absent, while false is an error.
  const auto text = [](const std::string& json) {
    auto taken = take_optional_string("message", json_payload(json), "title");
    return !taken ? taken.error() : *taken ? "\"" + **taken + "\"" : "<absent>";
  };
  EXPECT_EQ(text(R"({"message":"m"})"), "<absent>");
  EXPECT_EQ(text(R"({"title":null})"), "<absent>");
  EXPECT_EQ(text(R"({"title":"T"})"), "\"T\"");
  EXPECT_EQ(text(R"({"title":false})"),
            "invalid args `title` for command `message`: invalid type: boolean `false`, expected "
            "a string");
  EXPECT_EQ(text(R"({"title":nul})"), "invalid args `title` for command `message`: malformed "
                                      "JSON at byte 9");

  // Shows the value as dump() writes it, with keys in sorted order, which is why "extensions"
  // stands before "name" in the expected text although the input has them the other way round.
  const auto value = [](const std::string& json) {
    auto taken = take_optional_value("open", json_payload(json), "options");
    return !taken ? taken.error() : *taken ? (*taken)->dump() : "<absent>";
  };
  EXPECT_EQ(value("{}"), "<absent>");
  EXPECT_EQ(value(R"({"options":{"filters":[{"name":"A","extensions":["a"]}]}})"),
            R"({"filters":[{"extensions":["a"],"name":"A"}]})");
  // Inside the value being taken, a repeated key is refused even in a nested object. In a value
  // that is passed over, the same repetition is accepted, as the test above shows.
  EXPECT_EQ(value(R"({"options":{"filters":[{"name":"A","name":"B"}]}})"),
            "invalid args `options` for command `open`: duplicate key `name`");
  EXPECT_EQ(value(R"({"options":{"a":1,"b":{"a":2}}})"), R"({"a":1,"b":{"a":2}})")
      << "the same key in different objects is no duplicate";
  // Byte 11 is where the list opens: a whole value is reported at its start. take_bytes instead
  // points at the offending byte within its list.
  EXPECT_EQ(value(R"({"options":[1,]})"),
            "invalid args `options` for command `open`: malformed JSON at byte 11");
}

struct BytesCase {
  std::string list;
  std::vector<std::uint8_t> expected;
};

TEST(TakeBytes, ReadsEveryWellFormedList) {
  // The counter is an int because a byte would wrap from 255 to 0 and the loop would not end.
  std::vector<std::uint8_t> every_value(256);
  for (int i = 0; i < 256; ++i) {
    every_value[i] = static_cast<std::uint8_t>(i);
  }
  // The long list sits on both sides of the points where the number of digits or the leading
  // digits change, such as 9 and 10, 99 and 100, 249 and 250. Negative zero is accepted as 0.
  const std::vector<BytesCase> cases = {
      {"[]", {}},
      {"[ \n ]", {}},
      {"[0]", {0}},
      {"[255]", {255}},
      {"[0,1,9,10,99,100,199,200,249,250,255]", {0, 1, 9, 10, 99, 100, 199, 200, 249, 250, 255}},
      {"[ 1 ,\n2\t,3 ]", {1, 2, 3}},
      {"[-0,0]", {0, 0}},
      {json_list(every_value), every_value},
  };
  for (const auto& [list, expected] : cases) {
    auto taken = take_bytes("write_file", json_payload(R"({"path":"p","contents":)" + list + "}"),
                            "contents");
    ASSERT_TRUE(taken) << list << ": " << error_of(taken);
    EXPECT_EQ(bytes_of(*taken), expected) << list;
  }
}

TEST(TakeBytes, LargeRandomListRoundTrips) {
  // A fixed seed gives the same 1048576 bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(1 << 20);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  // The list comes first here, so finding `path` has to pass over it.
  const Payload payload = json_payload(R"({"contents":)" + json_list(bytes) + R"(,"path":"p"})");
  auto path = take_string("write_file", payload, "path");
  ASSERT_TRUE(path) << error_of(path);
  EXPECT_EQ(*path, "p");
  auto taken = take_bytes("write_file", payload, "contents");
  ASSERT_TRUE(taken) << error_of(taken);
  EXPECT_EQ(bytes_of(*taken), bytes);
}

TEST(TakeBytes, ErrorsDescribeTheFirstBadValue) {
  // Reading stops at the first bad element, so [1,2,300,-5] reports 300 and not -5. A number with
  // a fraction or an exponent is refused even when it is whole, as 1.0 and 2e1 are. Number errors
  // point at the first digit, so [01] gives 13, while a wrong separator gives its own position: in
  // [2:,1] the colon is byte 14.
  const std::vector<TextCase> cases = {
      {"[256]", "invalid value: integer `256`, expected u8"},
      {"[-1]", "invalid value: integer `-1`, expected u8"},
      {"[1000]", "invalid value: integer `1000`, expected u8"},
      {"[1000,1]", "invalid value: integer `1000`, expected u8"},
      {"[7,256,1]", "invalid value: integer `256`, expected u8"},
      {"[1e2,3]", "invalid type: floating point `100.0`, expected u8"},
      {"[1,2,300,-5]", "invalid value: integer `300`, expected u8"},
      {"[1.5]", "invalid type: floating point `1.5`, expected u8"},
      {"[1.0]", "invalid type: floating point `1.0`, expected u8"},
      {"[2e1]", "invalid type: floating point `20.0`, expected u8"},
      {"[99999999999999999999]",
       "invalid type: floating point `100000000000000000000.0`, expected u8"},
      {R"(["7"])", R"(invalid type: string "7", expected u8)"},
      {"[null]", "invalid type: unit value, expected u8"},
      {"[false]", "invalid type: boolean `false`, expected u8"},
      {"[[1]]", "invalid type: sequence, expected u8"},
      {"[{}]", "invalid type: map, expected u8"},
      {R"("abc")", R"(invalid type: string "abc", expected a sequence)"},
      {R"("a\"b\n\u0001")", R"(invalid type: string "a\"b\n\u{1}", expected a sequence)"},
      {"5", "invalid type: integer `5`, expected a sequence"},
      {"null", "invalid type: unit value, expected a sequence"},
      {R"({"0":1})", "invalid type: map, expected a sequence"},
      // Offsets count from the start of {"contents":…, where the list opens at 12.
      {"[1,]", "malformed JSON at byte 15"},
      {"[1,,2]", "malformed JSON at byte 15"},
      {"[01]", "malformed JSON at byte 13"},
      {"[01,2]", "malformed JSON at byte 13"},
      {"[1.,2]", "malformed JSON at byte 13"},
      {"[2:,1]", "malformed JSON at byte 14"},
      {"[1 2]", "malformed JSON at byte 15"},
      {"[1}", "malformed JSON at byte 14"},
      {"[}", "malformed JSON at byte 13"},
      {"[1,2", "malformed JSON at byte 16"}, // the object's brace closes the list
      {"[-]", "malformed JSON at byte 13"},
  };
  for (const auto& [list, reason] : cases) {
    // The list comes first in the object, so the offsets do not depend on any other argument.
    EXPECT_EQ(error_of(take_bytes("write_file", json_payload(R"({"contents":)" + list + "}"),
                                  "contents")),
              "invalid args `contents` for command `write_file`: " + reason)
        << list;
  }
}

TEST(TakeBytes, MissingListNamesItsOwnKey) {
  EXPECT_EQ(error_of(take_bytes("write_file", json_payload(R"({"path":"p"})"), "contents")),
            "invalid args `contents` for command `write_file`: command write_file missing "
            "required key contents");
}

} // namespace

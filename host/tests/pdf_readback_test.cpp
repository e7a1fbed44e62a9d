/*
 * Checks that a finished PDF is read back and refused with a readable reason when its pages or
 * boxes are not as expected, first by calling readback_problem directly and then through the
 * check_pdf and repair_pdf commands. Most inputs come from one well-formed two-page file, either
 * intact or with a single piece of text swapped. The command tests also fix the exact error texts
 * for bad arguments.
 */
#include "core/pdf/pdf_commands.hpp"
#include "core/pdf/pdf_readback.hpp"
#include "pdf_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace pdf_fixtures;
using folvane::handle_pdf_command;
using folvane::readback_problem;
using folvane::ReadbackExpectation;
using folvane::ipc::ErrorResult;
using folvane::ipc::JsonResult;
using folvane::ipc::Payload;

// Swaps the first occurrence only. `from` must occur in the text: otherwise find returns npos and
// replace throws std::out_of_range. The cross-reference table is not rebuilt, so a replacement of
// another length shifts the objects after it away from their recorded offsets.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

const std::string clean = with_xref(two_pages());
// The detail after the parenthesis is left out, so the cases do not depend on its wording.
const std::string damaged_prefix = "the finished PDF came out damaged (";

// `expected` holds the page count, then the zero-based indices of the pages that should carry
// boxes. Messages count pages from one, so {2, {2}} is reported as page 3.
struct ReadbackCase {
  const char* name;
  std::string pdf;
  ReadbackExpectation expected;
  std::optional<std::string> problem; // a prefix of the text, or nothing
};

TEST(Readback, AFileIsAcceptedOnlyWhenItReadsBackCleanWithEveryPageAndBox) {
  // Swapping "6 0 R" for "9 0 R" leaves page 2 pointing at an object the file does not have, while
  // the page count stays right. That case therefore reaches the box check instead of failing on
  // the number of pages.
  const std::vector<ReadbackCase> cases = {
      {"clean, boxes on both pages", clean, {2, {0, 1}}, std::nullopt},
      {"clean, no boxes", clean, {2, {}}, std::nullopt},
      {"a page fewer than shown",
       clean,
       {3, {0}},
       "the finished PDF would have 2 pages where the document has 3 pages, so nothing was "
       "written"},
      {"one page more than shown",
       clean,
       {1, {0}},
       "the finished PDF would have 2 pages where the document has 1 page, so nothing was written"},
      {"boxes on a page past the end",
       clean,
       {2, {2}},
       "page 3 of the finished PDF lost its boxes, so nothing was written"},
      {"boxes on a page whose content went missing",
       replaced(clean, "/Contents 6 0 R", "/Contents 9 0 R"),
       {2, {1}},
       "page 2 of the finished PDF lost its boxes, so nothing was written"},
      // What the page's writer did to a source holding one number in two
      // generations: an object written where the table expects another.
      {"an object under another object's number",
       replaced(clean, "6 0 obj", "7 1 obj"),
       {2, {0}},
       damaged_prefix},
      {"/Pages inside the catalog, where poppler finds no page",
       replaced(clean, "/Pages 2 0 R", "/Pages << /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"),
       {2, {0}},
       "the finished PDF's pages would be found by some readers only, so nothing was written"},
      // What the page's writer leaves of a source whose /Count claims more
      // pages than its kids hold: poppler shows a page more.
      {"a /Count claiming a page more than the kids hold",
       replaced(clean, "/Count 2", "/Count 3"),
       {2, {0}},
       "the finished PDF would claim 3 pages where it has 2 pages, so nothing was written"},
      {"not a PDF at all", "This file only claims to be a PDF.\n", {1, {}}, damaged_prefix},
  };
  for (const ReadbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> problem = readback_problem(bytes(c.pdf), c.expected);
    if (!c.problem) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      // This must be an ASSERT, since the lines below dereference the optional. A failure here
      // also ends the test, skipping the remaining cases.
      ASSERT_TRUE(problem.has_value());
      EXPECT_TRUE(problem->starts_with(*c.problem)) << *problem;
      // The ending is checked apart from the prefix because damaged_prefix stops before it.
      EXPECT_TRUE(problem->ends_with(", so nothing was written")) << *problem;
    }
  }
}

// The file travels as raw bytes under the key "contents", beside the JSON. The "contents":[] in
// the callers' JSON is only an empty list; the answers about a two-page file show that the raw
// bytes are what gets read.
Payload with_raw_contents(const std::string& json, const std::string& pdf) {
  Payload payload;
  payload.json = json;
  payload.raw = bytes(pdf);
  payload.raw_key = "contents";
  return payload;
}

// Error texts are JSON strings, so expected values include their quotes. A result of another kind
// gives "(no error)", which has no quotes and so fails the comparison while showing what happened.
std::string error_of(const std::optional<folvane::ipc::Result>& result) {
  EXPECT_TRUE(result.has_value());
  const auto* error = std::get_if<ErrorResult>(&*result);
  return error ? error->json : "(no error)";
}

TEST(PdfCommands, CheckPdfTakesItsArgumentsStrictlyAndAnswersNullOrTheProblem) {
  // The file is the same in each call, so a differing answer can only come from the JSON
  // arguments.
  const auto answer = [](const std::string& json) {
    return handle_pdf_command("check_pdf", with_raw_contents(json, clean));
  };
  const auto ok = answer(R"({"contents":[],"pageCount":2,"boxedPages":[0,1]})");
  ASSERT_TRUE(ok && std::holds_alternative<JsonResult>(*ok));
  EXPECT_EQ(std::get<JsonResult>(*ok).json, "null");

  // The first row has well-formed arguments and fails on the file itself, with the problem text
  // sent as a JSON string. The others are refused for a missing key, a negative count, a
  // fractional index and a map in place of a list.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"contents":[],"pageCount":3,"boxedPages":[]})",
       "\"the finished PDF would have 2 pages where the document has 3 pages, so nothing was "
       "written\""},
      {R"({"contents":[],"boxedPages":[]})",
       "\"invalid args `pageCount` for command `check_pdf`: command check_pdf missing required "
       "key pageCount\""},
      {R"({"contents":[],"pageCount":-1,"boxedPages":[]})",
       "\"invalid args `pageCount` for command `check_pdf`: invalid type: integer `-1`, expected "
       "a page count\""},
      {R"({"contents":[],"pageCount":2,"boxedPages":[0.5]})",
       "\"invalid args `boxedPages` for command `check_pdf`: invalid type: floating point `0.5`, "
       "expected a page index\""},
      {R"({"contents":[],"pageCount":2,"boxedPages":{}})",
       "\"invalid args `boxedPages` for command `check_pdf`: invalid type: map, expected a list "
       "of page indices\""},
  };
  for (const auto& [json, error] : refusals) {
    SCOPED_TRACE(json);
    EXPECT_EQ(error_of(answer(json)), error);
  }
}

TEST(PdfCommands, RepairPdfAnswersWithBytesOrTheReasonAndOtherNamesAreNotItsOwn) {
  const auto repaired =
      handle_pdf_command("repair_pdf", with_raw_contents(R"({"contents":[]})", clean));
  ASSERT_TRUE(repaired && std::holds_alternative<folvane::ipc::BytesResult>(*repaired));
  // The repaired bytes go through the same readback as a finished file, which shows that both
  // pages and their content survived the repair.
  EXPECT_EQ(readback_problem(std::get<folvane::ipc::BytesResult>(*repaired).bytes, {2, {0, 1}}),
            std::nullopt);
  EXPECT_EQ(error_of(handle_pdf_command("repair_pdf", Payload{})),
            "\"invalid args `contents` for command `repair_pdf`: command repair_pdf missing "
            "required key contents\"");
  // An empty optional means the command is not handled here, unlike an ErrorResult, which means it
  // was recognized and failed. Names are matched with case, so "Repair_pdf" is not repair_pdf.
  EXPECT_FALSE(handle_pdf_command("Repair_pdf", Payload{}).has_value());
  EXPECT_FALSE(handle_pdf_command("write_file", Payload{}).has_value());
}

} // namespace

/*
 * Feeds hand-written damaged PDFs to repair_pdf and parses what comes back again with qpdf to
 * check it. The sources are lists of numbered objects that with_xref turns into file text, changed
 * through with_object, cut short, or built by tree_of from a given /Kids and /Count. Two tables
 * drive the broad tests: repair_cases for broken trees and file layouts, shown_cases for which
 * pages survive and where blank ones stand. Single tests cover inherited attributes, a very deep
 * tree, resources given as a stream and truncation. Encrypted input and bytes that are no PDF must
 * come back as an error text.
 */
#include "core/pdf/pdf_readback.hpp"
#include "core/pdf/pdf_repair.hpp"
#include "pdf_fixtures.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace pdf_fixtures;
using folvane::readback_problem;
using folvane::ReadbackExpectation;
using folvane::repair_pdf;

// Works on its own copy of the list, and edits it before with_xref runs so that the file text is
// built from the changed objects. The match is on the object number alone, whatever the
// generation, and stops at the first hit; a number not in the list is appended.
std::string with_object(std::vector<Object> objects, const Object& replacement) {
  for (Object& object : objects) {
    if (object.number == replacement.number) {
      object = replacement;
      return with_xref(objects);
    }
  }
  objects.push_back(replacement);
  return with_xref(objects);
}

// The content stream data of each page, in page order, as qpdf reads the file
// ("" for a page without content).
std::vector<std::string> page_contents(const std::vector<std::uint8_t>& pdf_bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  // qpdf reads from this memory later on as well, so the bytes must outlive the QPDF object.
  pdf.processMemoryFile("repaired", reinterpret_cast<const char*>(pdf_bytes.data()),
                        pdf_bytes.size());
  std::vector<std::string> contents;
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    QPDFObjectHandle stream = page.getKey("/Contents");
    // An array of streams would count as no content here too, so expected pages must each have a
    // single stream or none.
    if (!stream.isStream()) {
      contents.emplace_back();
      continue;
    }
    // qpdf undoes the general-purpose filters such as Flate here, so the comparison does not
    // depend on whether the repaired file compresses its streams.
    auto data = stream.getStreamData();
    contents.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  }
  return contents;
}

// A catalog without /Type gives "null", the text of qpdf's null object, so the comparison with
// "/Catalog" fails instead of throwing.
std::string catalog_type(const std::vector<std::uint8_t>& pdf_bytes) {
  QPDF pdf;
  pdf.processMemoryFile("repaired", reinterpret_cast<const char*>(pdf_bytes.data()),
                        pdf_bytes.size());
  return pdf.getRoot().getKey("/Type").unparse();
}

// The colours tell the pages apart: each string is a whole content stream, so comparing contents
// shows both which page survived and where it stands.
const std::string blue = "0 0 1 rg 10 10 50 50 re f";
const std::string red = "1 0 0 rg 20 20 50 50 re f";

struct RepairCase {
  const char* name;
  std::string source;
  std::vector<std::string> pages; // each page's content, in order
};

// "startxref" has nine letters, so +10 keeps the keyword and the one character after it, and drops
// the offset and all that follows. rfind takes the last occurrence, the one a reader looks for at
// the end of the file.
std::string cut_after_startxref(std::string file) {
  return file.substr(0, file.rfind("startxref") + 10);
}

std::vector<RepairCase> repair_cases() {
  const std::string clean = with_xref(two_pages());
  // The inherited-attributes case has to stay last, because
  // InheritedBoxesAreCopiedOntoThePagesOfTheFlatTree picks it with back(). In the first case node
  // 7 lists page 5 and then node 2, its own ancestor; each page must still come out once. A /Pages
  // that names page 3 gives that page alone, while a catalog with no /Pages gives both.
  return {
      {"a kid leading back to the root",
       with_xref({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, 0, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>"},
                  {3, 0, page("2 0 R", 4)},
                  {4, 0, content_stream(blue)},
                  {5, 0, page("7 0 R", 6)},
                  {6, 0, content_stream(red)},
                  {7, 0, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 2 0 R] /Count 1 >>"}}),
       {blue, red}},
      {"/Pages naming a page",
       with_object(two_pages(), {1, 0, "<< /Type /Catalog /Pages 3 0 R >>"}),
       {blue}},
      {"no /Pages at all", with_object(two_pages(), {1, 0, "<< /Type /Catalog >>"}), {blue, red}},
      {"no %PDF header", with_xref(two_pages(), ""), {blue, red}},
      {"a header that is not a PDF's", with_xref(two_pages(), "%!PS-Adobe-3.0\n"), {blue, red}},
      {"a catalog that does not say it is one",
       with_object(two_pages(), {1, 0, "<< /Pages 2 0 R >>"}),
       {blue, red}},
      {"nothing after startxref", cut_after_startxref(clean), {blue, red}},
      {"a number in two generations, the older one left behind",
       [] {
         auto objects = two_pages();
         // Index 4 holds object 5, the second page. Its contents reference is rewritten from "7 0
         // R" to "7 1 R", both five characters, so it asks for generation 1.
         objects[4] = {5, 0, page("2 0 R", 7).replace(page("2 0 R", 7).find("7 0 R"), 5, "7 1 R")};
         // Generation 0 of object 7 paints green. If the repair mixed up the generations, the
         // second page would come back with this content instead of red.
         objects.push_back({7, 0, content_stream("0 1 0 rg 0 0 200 200 re f")});
         objects.push_back({7, 1, content_stream(red)});
         return with_xref(objects);
       }(),
       {blue, red}},
      {"inherited attributes on a tree that is flattened",
       with_xref({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                  {2, 0, "<< /Type /Pages /Kids [7 0 R] /Count 2 /MediaBox [0 0 300 300] >>"},
                  {3, 0, "<< /Type /Page /Parent 7 0 R /Contents 4 0 R >>"},
                  {4, 0, content_stream(blue)},
                  {5, 0, "<< /Type /Page /Parent 7 0 R /Contents 6 0 R >>"},
                  {6, 0, content_stream(red)},
                  {7, 0, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 5 0 R] /Count 2 >>"}}),
       {blue, red}},
  };
}

// Runs each damaged file through the same three checks: readback_problem finds nothing to report,
// the contents match in order, and the catalog has its /Type, which one of the sources leaves out.
TEST(RepairPdf, EveryBrokenPageTreeAndFileLayoutBecomesAFileThatReadsBackClean) {
  for (const RepairCase& c : repair_cases()) {
    SCOPED_TRACE(c.name);
    auto repaired = repair_pdf(bytes(c.source));
    // Fatal because the result is dereferenced below; the error text is printed with the failure.
    ASSERT_TRUE(repaired) << repaired.error();
    // Every page is listed by its index, 0 and 1 for a file of two pages, since no page in this
    // table is expected to be blank.
    std::vector<std::size_t> all(c.pages.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i] = i;
    }
    EXPECT_EQ(readback_problem(*repaired, {c.pages.size(), all}), std::nullopt);
    EXPECT_EQ(page_contents(*repaired), c.pages);
    EXPECT_EQ(catalog_type(*repaired), "/Catalog");
  }
}

const std::string green = "0 1 0 rg 30 30 50 50 re f";

// Pages 3 (blue), 5 (red) and 8 (green) under a root /Pages with the given
// /Kids and /Count; object 20 does not exist, object 10 is a number, object 11
// a node holding only the missing object and counting it as one page.
std::string tree_of(const std::string& kids, const std::string& count) {
  // Both arguments are pasted in as raw PDF text, which is how a case can pass "null" as a kid or
  // "/Three" as the count. Object 4, a content stream, also serves as a kid of the wrong kind.
  return with_xref({{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
                    {2, 0, "<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>"},
                    {3, 0, page("2 0 R", 4)},
                    {4, 0, content_stream(blue)},
                    {5, 0, page("2 0 R", 6)},
                    {6, 0, content_stream(red)},
                    {8, 0, page("2 0 R", 9)},
                    {9, 0, content_stream(green)},
                    {10, 0, "42"},
                    {11, 0, "<< /Type /Pages /Parent 2 0 R /Kids [20 0 R] /Count 1 >>"}});
}

// One tree for tree_of, with the pages that must be left after the repair.
struct ShownCase {
  const char* name;
  std::string kids;
  std::string count;
  std::vector<std::string> pages; // as a PDF.js viewer shows them; "" is a blank page
};

// What PDF.js 6.1 shows for each: it believes /Count when the page /Count
// promises last can be found (looking each page up by index, stepping over a
// node by its /Count); otherwise it lists the kids in order up to the first
// one that is no page, which it shows blank.
std::vector<ShownCase> shown_cases() {
  // Two cases traced: "3 0 R 20 0 R 5 0 R" with /Count 3 has no findable page at index 2, so the
  // kids are listed up to the missing one, giving blue and a blank. With node 11 in the middle,
  // its /Count of 1 is stepped over, page 5 is found at index 2, the count of 3 holds, and only
  // the middle page is blank.
  return {
      {"a missing kid last", "3 0 R 5 0 R 20 0 R", "3", {blue, red, ""}},
      {"a missing kid in the middle", "3 0 R 20 0 R 5 0 R", "3", {blue, ""}},
      {"a missing kid first", "20 0 R 3 0 R 5 0 R", "3", {""}},
      {"a missing kid in the middle of four", "3 0 R 20 0 R 5 0 R 8 0 R", "4", {blue, ""}},
      {"a missing kid last that /Count leaves out", "3 0 R 5 0 R 20 0 R", "2", {blue, red}},
      {"/Count claiming more pages than there are", "3 0 R 5 0 R", "3", {blue, red}},
      {"/Count claiming fewer pages than there are", "3 0 R 5 0 R 8 0 R", "2", {blue, red}},
      {"/Count claiming one page of three", "3 0 R 5 0 R 8 0 R", "1", {blue}},
      {"/Count claiming no page", "3 0 R 5 0 R", "0", {}},
      {"/Count written 2.0 over three pages", "3 0 R 5 0 R 8 0 R", "2.0", {blue, red}},
      {"/Count of 2.5, no count", "3 0 R 5 0 R 8 0 R", "2.5", {blue, red, green}},
      {"/Count that is no number", "3 0 R 20 0 R 5 0 R", "/Three", {blue, ""}},
      {"a null kid", "3 0 R null 5 0 R", "3", {blue, ""}},
      {"a kid that is a number", "3 0 R 10 0 R 5 0 R", "3", {blue, ""}},
      {"a kid that is a content stream", "3 0 R 4 0 R 5 0 R", "3", {blue, ""}},
      {"a missing page under a node counting it", "3 0 R 11 0 R 5 0 R", "3", {blue, "", red}},
      // PDF.js counts the page read first as one page wherever it stands again.
      {"a page listed twice", "3 0 R 3 0 R 5 0 R", "3", {blue, blue, red}},
  };
}

TEST(RepairPdf, ThePagesAreThoseAPdfJsViewerShowsWithBlankPagesWhereItShowsBlankOnes) {
  for (const ShownCase& c : shown_cases()) {
    SCOPED_TRACE(c.name);
    auto repaired = repair_pdf(bytes(tree_of(c.kids, c.count)));
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(page_contents(*repaired), c.pages);
    // The index list is left empty because some of these pages are blank; the page count is still
    // checked.
    EXPECT_EQ(readback_problem(*repaired, {c.pages.size(), {}}), std::nullopt);
    // Blank pages too have the size PDF.js shows them at.
    QPDF pdf;
    pdf.processMemoryFile("repaired", reinterpret_cast<const char*>(repaired->data()),
                          repaired->size());
    // Only the case with the missing kid first starts with a blank page, so it alone expects 612
    // by 792. In the others a blank page must have the same 200 by 200 box as the real ones.
    for (QPDFObjectHandle page : pdf.getAllPages()) {
      // Without a first page to take the size from, PDF.js's US Letter.
      EXPECT_EQ(page.getKey("/MediaBox").unparse(),
                c.pages.front().empty() ? "[ 0 0 612 792 ]" : "[ 0 0 200 200 ]");
    }
  }
}

// Object 20 does not exist, so the third page is blank. The first page has its own /CropBox but
// gets /MediaBox and /Rotate from node 2, two levels up, so the blank page can match it only if
// inherited values are looked up as well.
TEST(RepairPdf, ABlankPageTakesTheFirstPagesBoxesAndTurnAsInheritedFromItsAncestors) {
  auto repaired = repair_pdf(bytes(with_xref(
      {{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"},
       {2, 0, "<< /Type /Pages /Kids [7 0 R] /Count 3 /MediaBox [0 0 300 500] /Rotate 90 >>"},
       {3, 0, "<< /Type /Page /Parent 7 0 R /CropBox [10 10 290 490] /Contents 4 0 R >>"},
       {4, 0, content_stream(blue)},
       {5, 0, page("7 0 R", 6)},
       {6, 0, content_stream(red)},
       {7, 0, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 5 0 R 20 0 R] /Count 3 >>"}})));
  ASSERT_TRUE(repaired) << repaired.error();
  QPDF pdf;
  pdf.processMemoryFile("repaired", reinterpret_cast<const char*>(repaired->data()),
                        repaired->size());
  std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].getKey("/MediaBox").unparse(), "[ 0 0 300 500 ]");
  EXPECT_EQ(pages[2].getKey("/CropBox").unparse(), "[ 10 10 290 490 ]");
  EXPECT_EQ(pages[2].getKey("/Rotate").unparse(), "90");
  // A page with its own /MediaBox keeps it; the 300 by 500 of the root must not overwrite it.
  EXPECT_EQ(pages[1].getKey("/MediaBox").unparse(), "[ 0 0 200 200 ]");
}

// A walk that called itself once per level would need 100,000 nested calls. The nodes are objects
// 2 to 100001, the page is 100002 and its content 100003.
TEST(RepairPdf, APageTreeAHundredThousandNodesDeepIsWalkedWithoutRunningOutOfStack) {
  constexpr int depth = 100'000;
  std::vector<Object> objects{{1, 0, "<< /Type /Catalog /Pages 2 0 R >>"}};
  // Node n's only kid is node n + 1; the last node's kid is the page.
  for (int node = 2; node < depth + 2; ++node) {
    // Node 2 is the root of the tree and so has no /Parent. It is also the only one with a
    // /MediaBox, which the page can get only through the whole chain.
    const std::string parent = node == 2 ? "" : " /Parent " + std::to_string(node - 1) + " 0 R";
    objects.push_back({node, 0,
                       "<< /Type /Pages" + parent + " /Kids [" + std::to_string(node + 1) +
                           " 0 R] /Count 1" + (node == 2 ? " /MediaBox [0 0 200 200]" : "") +
                           " >>"});
  }
  const int page_number = depth + 2;
  objects.push_back({page_number, 0,
                     "<< /Type /Page /Parent " + std::to_string(depth + 1) + " 0 R /Contents " +
                         std::to_string(page_number + 1) + " 0 R >>"});
  objects.push_back({page_number + 1, 0, content_stream(blue)});
  auto repaired = repair_pdf(bytes(with_xref(objects)));
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(readback_problem(*repaired, {1, {0}}), std::nullopt);
  EXPECT_EQ(page_contents(*repaired), std::vector<std::string>{blue});
}

TEST(RepairPdf, InheritedBoxesAreCopiedOntoThePagesOfTheFlatTree) {
  const auto cases = repair_cases();
  auto repaired = repair_pdf(bytes(cases.back().source));
  ASSERT_TRUE(repaired);
  QPDF pdf;
  pdf.processMemoryFile("repaired", reinterpret_cast<const char*>(repaired->data()),
                        repaired->size());
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    // getKey reads the page's own dictionary and does not follow inheritance, so this passes only
    // if the box was written onto the page itself.
    EXPECT_EQ(page.getKey("/MediaBox").unparse(), "[ 0 0 300 300 ]");
    EXPECT_TRUE(page.getKey("/Parent").getKey("/Kids").isArray());
    // The page's parent has no parent of its own, so it is the root and the tree is one level
    // deep.
    EXPECT_EQ(page.getKey("/Parent").getKey("/Parent").isNull(), true);
  }
}

TEST(RepairPdf, ResourcesGivenAsAStreamBecomeTheStreamsDictionary) {
  auto objects = two_pages();
  objects[2] = {3, 0,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources 7 0 R >>"};
  // The font entry sits in the dictionary of a stream with no data, where a plain dictionary is
  // expected.
  objects.push_back({7, 0, "<< /Font << /F1 8 0 R >> /Length 0 >>\nstream\n\nendstream"});
  objects.push_back({8, 0, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  auto repaired = repair_pdf(bytes(with_xref(objects)));
  ASSERT_TRUE(repaired);
  QPDF pdf;
  pdf.processMemoryFile("repaired", reinterpret_cast<const char*>(repaired->data()),
                        repaired->size());
  QPDFObjectHandle first = pdf.getAllPages().front();
  QPDFObjectHandle resources = first.getKey("/Resources");
  ASSERT_TRUE(resources.isDictionary());
  EXPECT_FALSE(resources.isStream());
  // /Length describes stream data, so it must not be carried over into the plain dictionary.
  EXPECT_FALSE(resources.hasKey("/Length"));
  EXPECT_EQ(resources.getKey("/Font").getKey("/F1").getKey("/BaseFont").unparse(), "/Helvetica");
}

TEST(RepairPdf, AFileCutOffInsideAStreamKeepsThePagesBeforeTheCut) {
  const std::string clean = with_xref(two_pages());
  // Eight characters of the red content remain, "1 0 0 rg", and everything after them is gone,
  // including endstream and the cross-reference table. The second page is kept but comes back
  // without content, not with the fragment.
  const std::string cut = clean.substr(0, clean.find(red) + 8);
  auto repaired = repair_pdf(bytes(cut));
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(readback_problem(*repaired, {2, {0}}), std::nullopt);
  EXPECT_EQ(page_contents(*repaired), (std::vector<std::string>{blue, ""}));
}

TEST(RepairPdf, AnEncryptedSourceIsRefusedRatherThanWrittenOutDecrypted) {
  const std::string clean = with_xref(two_pages());
  QPDF source;
  // The writer pulls objects from source while it writes, so both source and the string behind it
  // must live until write() is done.
  source.processMemoryFile("clean", clean.data(), clean.size());
  QPDFWriter writer(source);
  writer.setOutputMemory();
  writer.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                   true);
  writer.write();
  // Keeps the encrypted bytes alive while repair_pdf reads them by pointer and size. qpdf hands
  // the buffer out only after write().
  auto buffer = writer.getBufferSharedPointer();
  auto repaired = repair_pdf({buffer->getBuffer(), buffer->getSize()});
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error(), folvane::encrypted_source_text);
}

TEST(RepairPdf, BytesThatAreNoPdfAtAllAreRefusedWithTheParsersReason) {
  auto repaired = repair_pdf(bytes("This file only claims to be a PDF.\n"));
  ASSERT_FALSE(repaired);
  // Only the start is compared, because the text in the parentheses is the parser's own.
  EXPECT_TRUE(
      repaired.error().starts_with("the document is too damaged to be rewritten for saving ("))
      << repaired.error();
}

} // namespace

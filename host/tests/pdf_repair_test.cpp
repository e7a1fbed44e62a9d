#include "core/pdf_readback.hpp"
#include "core/pdf_repair.hpp"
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
  pdf.processMemoryFile("repaired", reinterpret_cast<const char*>(pdf_bytes.data()),
                        pdf_bytes.size());
  std::vector<std::string> contents;
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    QPDFObjectHandle stream = page.getKey("/Contents");
    if (!stream.isStream()) {
      contents.emplace_back();
      continue;
    }
    auto data = stream.getStreamData();
    contents.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  }
  return contents;
}

std::string catalog_type(const std::vector<std::uint8_t>& pdf_bytes) {
  QPDF pdf;
  pdf.processMemoryFile("repaired", reinterpret_cast<const char*>(pdf_bytes.data()),
                        pdf_bytes.size());
  return pdf.getRoot().getKey("/Type").unparse();
}

const std::string blue = "0 0 1 rg 10 10 50 50 re f";
const std::string red = "1 0 0 rg 20 20 50 50 re f";

struct RepairCase {
  const char* name;
  std::string source;
  std::vector<std::string> pages; // each page's content, in order
};

std::string cut_after_startxref(std::string file) {
  return file.substr(0, file.rfind("startxref") + 10);
}

std::vector<RepairCase> repair_cases() {
  const std::string clean = with_xref(two_pages());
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
         objects[4] = {5, 0, page("2 0 R", 7).replace(page("2 0 R", 7).find("7 0 R"), 5, "7 1 R")};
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

TEST(RepairPdf, EveryBrokenPageTreeAndFileLayoutBecomesAFileThatReadsBackClean) {
  for (const RepairCase& c : repair_cases()) {
    SCOPED_TRACE(c.name);
    auto repaired = repair_pdf(bytes(c.source));
    ASSERT_TRUE(repaired) << repaired.error();
    std::vector<std::size_t> all(c.pages.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i] = i;
    }
    EXPECT_EQ(readback_problem(*repaired, {c.pages.size(), all}), std::nullopt);
    EXPECT_EQ(page_contents(*repaired), c.pages);
    EXPECT_EQ(catalog_type(*repaired), "/Catalog");
  }
}

TEST(RepairPdf, InheritedBoxesAreCopiedOntoThePagesOfTheFlatTree) {
  const auto cases = repair_cases();
  auto repaired = repair_pdf(bytes(cases.back().source));
  ASSERT_TRUE(repaired);
  QPDF pdf;
  pdf.processMemoryFile("repaired", reinterpret_cast<const char*>(repaired->data()),
                        repaired->size());
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    EXPECT_EQ(page.getKey("/MediaBox").unparse(), "[ 0 0 300 300 ]");
    EXPECT_TRUE(page.getKey("/Parent").getKey("/Kids").isArray());
    EXPECT_EQ(page.getKey("/Parent").getKey("/Parent").isNull(), true);
  }
}

TEST(RepairPdf, ResourcesGivenAsAStreamBecomeTheStreamsDictionary) {
  auto objects = two_pages();
  objects[2] = {3, 0,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources 7 0 R >>"};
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
  EXPECT_FALSE(resources.hasKey("/Length"));
  EXPECT_EQ(resources.getKey("/Font").getKey("/F1").getKey("/BaseFont").unparse(), "/Helvetica");
}

TEST(RepairPdf, AFileCutOffInsideAStreamKeepsThePagesBeforeTheCut) {
  const std::string clean = with_xref(two_pages());
  const std::string cut = clean.substr(0, clean.find(red) + 8);
  auto repaired = repair_pdf(bytes(cut));
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(readback_problem(*repaired, {2, {0}}), std::nullopt);
  EXPECT_EQ(page_contents(*repaired), (std::vector<std::string>{blue, ""}));
}

TEST(RepairPdf, AnEncryptedSourceIsRefusedRatherThanWrittenOutDecrypted) {
  const std::string clean = with_xref(two_pages());
  QPDF source;
  source.processMemoryFile("clean", clean.data(), clean.size());
  QPDFWriter writer(source);
  writer.setOutputMemory();
  writer.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                   true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  auto repaired = repair_pdf({buffer->getBuffer(), buffer->getSize()});
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error(), folvane::encrypted_source_text);
}

TEST(RepairPdf, BytesThatAreNoPdfAtAllAreRefusedWithTheParsersReason) {
  auto repaired = repair_pdf(bytes("This file only claims to be a PDF.\n"));
  ASSERT_FALSE(repaired);
  EXPECT_TRUE(
      repaired.error().starts_with("the document is too damaged to be rewritten for saving ("))
      << repaired.error();
}

} // namespace

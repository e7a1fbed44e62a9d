#include "core/pdf/pdf_readback.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>

namespace folvane {
namespace {

std::string damaged(const std::string& detail) {
  return "the finished PDF came out damaged (" + detail + "), so nothing was written";
}

std::string pages_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " page" : " pages");
}

// Reads every object of the cross-reference table without decoding stream
// data: a misplaced or unreadable object shows as a warning here.
void read_every_object(QPDF& pdf) {
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    object.getTypeCode();
  }
}

// The boxes are the last content stream of their page: it must be there and decode.
bool boxes_readable(QPDFObjectHandle page) {
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isArray() && contents.getArrayNItems() > 0) {
    contents = contents.getArrayItem(contents.getArrayNItems() - 1);
  }
  if (!contents.isStream()) {
    return false;
  }
  contents.getStreamData(qpdf_dl_generalized);
  return true;
}

std::optional<std::string> first_warning(QPDF& pdf) {
  if (!pdf.anyWarnings()) {
    return std::nullopt;
  }
  return damaged(pdf.getWarnings().front().getMessageDetail());
}

std::optional<std::string> check(QPDF& pdf, const ReadbackExpectation& expected) {
  // Readers such as poppler find no page under a /Pages that is not an
  // indirect object, as the format requires it to be.
  if (!pdf.getRoot().getKey("/Pages").isIndirect()) {
    return std::string("the finished PDF's pages would be found by some readers only, so nothing "
                       "was written");
  }
  const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
  read_every_object(pdf);
  if (auto warning = first_warning(pdf)) {
    return warning;
  }
  if (pages.size() != expected.page_count) {
    return "the finished PDF would have " + pages_text(pages.size()) + " where the document has " +
           pages_text(expected.page_count) + ", so nothing was written";
  }
  // Readers such as poppler believe the root's /Count over its kids.
  QPDFObjectHandle count = pdf.getRoot().getKey("/Pages").getKey("/Count");
  if (!count.isInteger() || count.getIntValue() != static_cast<long long>(pages.size())) {
    return "the finished PDF would claim " + count.unparse() + " pages where it has " +
           pages_text(pages.size()) + ", so nothing was written";
  }
  for (std::size_t index : expected.pages_with_boxes) {
    if (index >= pages.size() || !boxes_readable(pages[index])) {
      return "page " + std::to_string(index + 1) +
             " of the finished PDF lost its boxes, so nothing was written";
    }
  }
  return first_warning(pdf);
}

} // namespace

std::optional<std::string> readback_problem(std::span<const std::uint8_t> pdf_bytes,
                                            const ReadbackExpectation& expected) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("finished PDF", reinterpret_cast<const char*>(pdf_bytes.data()),
                          pdf_bytes.size());
    return check(pdf, expected);
  } catch (const QPDFExc& error) {
    return damaged(error.getMessageDetail());
  } catch (const std::exception& error) {
    return damaged(error.what());
  }
}

} // namespace folvane

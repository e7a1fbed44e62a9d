#include "core/pdf/pdf_repair.hpp"

#include "core/pdf/shown_pages.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace folvane {
namespace {

struct EncryptedSource {};

// What a page takes from its ancestors when it does not say it itself.
constexpr std::array<const char*, 4> inherited_keys = {"/Resources", "/MediaBox", "/CropBox",
                                                       "/Rotate"};

// Keys that belong to a stream, not to the dictionary a stream stands in for.
constexpr std::array<const char*, 7> stream_keys = {"/Length", "/Filter",  "/DecodeParms", "/DL",
                                                    "/F",      "/FFilter", "/FDecodeParms"};

// The value a page takes from the nearest ancestor that gives it, following
// /Parent as PDF.js does; a chain leading back on itself ends.
QPDFObjectHandle inherited_value(QPDFObjectHandle page, const char* key) {
  std::set<QPDFObjGen> visited;
  for (QPDFObjectHandle node = page; node.isDictionary(); node = node.getKey("/Parent")) {
    if (node.hasKey(key)) {
      return node.getKey(key);
    }
    if (node.isIndirect() && !visited.insert(node.getObjGen()).second) {
      break;
    }
  }
  return QPDFObjectHandle::newNull();
}

void take_inherited(QPDFObjectHandle page) {
  for (const char* key : inherited_keys) {
    QPDFObjectHandle value = inherited_value(page, key);
    if (!value.isNull()) {
      page.replaceKey(key, value);
    }
  }
}

// US Letter, which PDF.js takes for a page without a usable /MediaBox.
QPDFObjectHandle letter_box() {
  return QPDFObjectHandle::parse("[0 0 612 792]");
}

// A page PDF.js cannot read is shown blank at the first page's size.
QPDFObjectHandle blank_page(QPDF& pdf, std::optional<QPDFObjectHandle> first) {
  QPDFObjectHandle blank = QPDFObjectHandle::newDictionary();
  blank.replaceKey("/MediaBox", letter_box());
  if (first) {
    for (const char* key : {"/MediaBox", "/CropBox", "/Rotate"}) {
      if (first->hasKey(key)) {
        blank.replaceKey(key, first->getKey(key));
      }
    }
  }
  blank.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
  return pdf.makeIndirectObject(blank);
}

// The pages as a PDF.js viewer shows them: a page object listed twice becomes
// two pages, and a page it cannot read a blank one.
std::vector<QPDFObjectHandle> pages_as_shown(QPDF& pdf, QPDFObjectHandle tree) {
  const std::vector<std::optional<QPDFObjectHandle>> shown = shown_pages(tree);
  std::vector<QPDFObjectHandle> pages;
  std::set<QPDFObjGen> placed;
  for (const std::optional<QPDFObjectHandle>& page : shown) {
    if (!page) {
      pages.push_back(blank_page(pdf, pages.empty() ? std::nullopt : shown.front()));
      continue;
    }
    QPDFObjectHandle placed_page = *page;
    take_inherited(placed_page);
    if (!placed_page.isIndirect() || !placed.insert(placed_page.getObjGen()).second) {
      placed_page = pdf.makeIndirectObject(placed_page.shallowCopy());
    }
    pages.push_back(placed_page);
  }
  return pages;
}

// Without a usable tree every page object counts, in object number order.
std::vector<QPDFObjectHandle> pages_by_object_number(QPDF& pdf) {
  std::vector<QPDFObjectHandle> pages;
  for (QPDFObjectHandle object : pdf.getAllObjects()) {
    if (object.isDictionaryOfType("/Page")) {
      pages.push_back(object);
    }
  }
  return pages;
}

// Resources given as a stream are read as the stream's dictionary.
void resources_as_dictionary(QPDFObjectHandle page) {
  QPDFObjectHandle resources = page.getKey("/Resources");
  if (!resources.isStream()) {
    return;
  }
  QPDFObjectHandle dictionary = resources.getDict().shallowCopy();
  for (const char* key : stream_keys) {
    dictionary.removeKey(key);
  }
  page.replaceKey("/Resources", dictionary);
}

// Every page found becomes a kid of one new /Pages node.
void flatten_page_tree(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle old_tree = root.getKey("/Pages");
  const std::vector<QPDFObjectHandle> pages =
      old_tree.isDictionary() ? pages_as_shown(pdf, old_tree) : pages_by_object_number(pdf);
  QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  for (QPDFObjectHandle page : pages) {
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/Parent", tree);
    resources_as_dictionary(page);
    kids.appendItem(page);
  }
  tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
  tree.replaceKey("/Kids", kids);
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(kids.getArrayNItems()));
  root.replaceKey("/Pages", tree);
  root.replaceKey("/Type", QPDFObjectHandle::newName("/Catalog"));
  pdf.updateAllPagesCache();
}

// Streams are copied as they stand; no object streams, which every reader takes.
std::vector<std::uint8_t> written(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setObjectStreamMode(qpdf_o_disable);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setCompressStreams(false);
  writer.write();
  const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
  const unsigned char* bytes = buffer->getBuffer();
  return {bytes, bytes + buffer->getSize()};
}

// Where readers look for it: within the first KiB.
bool has_header(std::string_view text) {
  return text.substr(0, 1024).find("%PDF-") != std::string_view::npos;
}

bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The digits ending just before `end` (after any white space), moving `end` to their start.
std::optional<std::string_view> number_before(std::string_view text, std::size_t& end) {
  while (end > 0 && is_pdf_space(text[end - 1])) {
    --end;
  }
  const std::size_t last = end;
  while (end > 0 && text[end - 1] >= '0' && text[end - 1] <= '9') {
    --end;
  }
  if (end == last) {
    return std::nullopt;
  }
  return text.substr(end, last - end);
}

// The reference of the first object that names itself the catalog, found in
// the raw bytes: the only way to the pages of a file cut off before its trailer.
std::optional<std::string> catalog_reference(std::string_view text) {
  for (std::size_t at = text.find("/Catalog"); at != std::string_view::npos;
       at = text.find("/Catalog", at + 1)) {
    std::size_t keyword = text.rfind("obj", at);
    if (keyword == std::string_view::npos ||
        (keyword >= 3 && text.substr(keyword - 3, 3) == "end")) {
      continue;
    }
    const auto generation = number_before(text, keyword);
    const auto number = generation ? number_before(text, keyword) : std::nullopt;
    if (number) {
      return std::string(*number) + " " + std::string(*generation) + " R";
    }
  }
  return std::nullopt;
}

// What qpdf's own recovery needs and cannot make up: a header to count
// offsets from, and a trailer naming the catalog. The offsets that change are
// recovered by qpdf's scan of the objects.
std::string amended(std::string_view text) {
  std::string amended;
  if (!has_header(text)) {
    amended = "%PDF-1.7\n";
  }
  amended.append(text);
  if (auto catalog = catalog_reference(text)) {
    amended += "\ntrailer\n<< /Root " + *catalog + " >>\n";
  }
  return amended;
}

void read_into(QPDF& pdf, std::string_view bytes) {
  pdf.setSuppressWarnings(true);
  pdf.setAttemptRecovery(true);
  pdf.processMemoryFile("document", bytes.data(), bytes.size());
}

std::vector<std::uint8_t> rewritten(QPDF& pdf) {
  if (pdf.isEncrypted()) {
    throw EncryptedSource{};
  }
  if (!pdf.getRoot().isDictionary()) {
    throw QPDFExc(qpdf_e_damaged_pdf, "document", "", 0, "the catalog is not a dictionary");
  }
  flatten_page_tree(pdf);
  // The writer fills in /Size only where the trailer has one, and a trailer
  // made up for a cut-off file has none.
  if (!pdf.getTrailer().hasKey("/Size")) {
    pdf.getTrailer().replaceKey("/Size", QPDFObjectHandle::newInteger(0));
  }
  return written(pdf);
}

// The source as it stands, and only if qpdf cannot read that, amended. A
// source without a header is amended at once: qpdf counts its offsets from
// where it finds none and reads other objects than the file's own.
std::vector<std::uint8_t> repaired(std::string_view text) {
  if (has_header(text)) {
    try {
      QPDF pdf;
      read_into(pdf, text);
      return rewritten(pdf);
    } catch (const QPDFExc&) {
      // Read again below, amended.
    }
  }
  // qpdf reads from the buffer as it goes: the text outlives it.
  const std::string amended_text = amended(text);
  QPDF pdf;
  read_into(pdf, amended_text);
  return rewritten(pdf);
}

} // namespace

Expected<std::vector<std::uint8_t>> repair_pdf(std::span<const std::uint8_t> source) {
  try {
    return repaired({reinterpret_cast<const char*>(source.data()), source.size()});
  } catch (const EncryptedSource&) {
    return Error{std::string(encrypted_source_text)};
  } catch (const QPDFExc& error) {
    return Error{"the document is too damaged to be rewritten for saving (" +
                 error.getMessageDetail() + ")"};
  } catch (const std::exception& error) {
    return Error{std::string("the document is too damaged to be rewritten for saving (") +
                 error.what() + ")"};
  }
}

} // namespace folvane

// The pages a PDF.js viewer shows for a document's page tree, in its order,
// found as PDF.js finds them: the tree's /Count is believed where the last
// page it promises can be reached, and each page is then looked up by
// index, stepping over a subtree by its /Count; otherwise the pages are
// those met walking the kids in order, up to and including the first kid
// that is no page (shown blank). Both walks keep their own stack, so no tree
// is too deep for them.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <vector>

namespace folvane {

// Each page shown: its dictionary, or nullopt for a page PDF.js cannot read
// and shows blank. `pages` is the catalog's /Pages and must be a dictionary.
std::vector<std::optional<QPDFObjectHandle>> shown_pages(QPDFObjectHandle pages);

} // namespace folvane

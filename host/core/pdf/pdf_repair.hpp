// Rewriting a PDF that the page's writer cannot read into a clean equivalent:
// its cross-reference rebuilt, every object read as other readers read it and
// its pages gathered under one flat page tree.
#pragma once

#include "core/base/expected.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace folvane {

inline constexpr std::string_view encrypted_source_text =
    "the document is encrypted, and an encrypted document cannot be saved as PDF";

// The clean file, or why none could be made. An encrypted source is refused
// rather than written out decrypted.
Expected<std::vector<std::uint8_t>> repair_pdf(std::span<const std::uint8_t> source);

} // namespace folvane

// Room for whole files in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace folvane {

// Reserves `size` bytes and, where the system offers it, asks for huge pages
// for them: filling tens of MB page by page is dominated by page faults.
void reserve_large(std::vector<std::uint8_t>& bytes, std::size_t size);

} // namespace folvane

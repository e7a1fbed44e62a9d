#include "core/base/byte_buffer.hpp"

#include <sys/mman.h>

namespace folvane {

void reserve_large(std::vector<std::uint8_t>& bytes, std::size_t size) {
  bytes.reserve(size);
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (begin + bytes.capacity()) & ~(huge_page - 1);
  if (first < last) {
    // Only advice: without huge pages the buffer works the same, only slower to fill.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
}

} // namespace folvane

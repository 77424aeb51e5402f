/*
 * Applies the huge-page hint to raw buffers and to strings reserved to a capacity.
 */
#include "support/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace morv {

void advise_huge_pages(void* data, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(data);
  // Start 0x201000 with 4 MiB: first is 0x400000 and last is 0x600000, so exactly one 2 MiB page
  // is advised.
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void reserve_text(std::string& text, size_t capacity) {
  text.reserve(capacity);
  // The advice covers the capacity the string actually got, which may exceed the request.
  advise_huge_pages(text.data(), text.capacity());
}

}  // namespace morv

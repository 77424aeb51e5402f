#include <sys/mman.h>

#include <cstdint>

#include "streaming/file_results.h"

namespace morv {

void reserve_text(std::string& text, size_t capacity) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  text.reserve(capacity);
  const auto start = reinterpret_cast<uintptr_t>(text.data());
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + text.capacity()) & ~(kHugePage - 1);
  // Only a hint: without transparent huge pages the text simply uses small pages.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace morv

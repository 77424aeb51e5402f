#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

DirectoryCursor::~DirectoryCursor() {
  if (fd_ >= 0) ::close(fd_);
}

FileLocation DirectoryCursor::locate(const FolderWalk& walk, size_t i, const std::string& path) {
  const DirectoryListing* listing = &walk.directory(i);
  if (listing != listing_) {
    if (fd_ >= 0) ::close(fd_);
    listing_ = listing;
    fd_ = ::open(listing->path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd_ < 0) return {AT_FDCWD, path.c_str()};
  return {fd_, walk.name(i)};
}

}  // namespace morv

#include <fcntl.h>
#include <unistd.h>

#include "streaming/file_results.h"

namespace morv {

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

/*
 * Keeps one folder descriptor per cursor, reopening it with O_PATH only when the walked file's
 * listing differs from the last one, and closing it on destruction.
 */
#include <fcntl.h>
#include <unistd.h>

#include "streaming/file_results.h"

namespace morv {

DirectoryCursor::~DirectoryCursor() {
  if (fd_ >= 0) ::close(fd_);
}

FileLocation DirectoryCursor::locate(const FolderWalk& walk, size_t i) {
  const DirectoryListing* listing = &walk.directory(i);
  if (listing != listing_) {
    if (fd_ >= 0) ::close(fd_);
    listing_ = listing;
    // `listing_` is set before the open, so a failed open leaves `fd_` at -1 and later files of
    // that listing are not retried.
    fd_ = open_directory_beneath(walk.root_fd(), walk.relative_path(*listing), O_PATH);
  }
  return {fd_, walk.name(i)};
}

}  // namespace morv

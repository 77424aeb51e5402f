// The folder walk shared by the folder scan and folder hashing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "streaming/file_access.h"

namespace morv {

// One listed directory: its regular files and subdirectories in the order the system lists
// them. Names are kept back to back in one buffer, each ending in a NUL; paths are put together
// only when needed.
struct DirectoryListing {
  static constexpr uint32_t kFile = UINT32_MAX;
  struct Entry {
    uint64_t name_offset;
    uint32_t name_length;
    uint32_t subdirectory;  // index into `subdirectories`, or kFile
  };
  std::string path;
  std::string names;
  std::vector<Entry> entries;
  std::vector<std::unique_ptr<DirectoryListing>> subdirectories;
};

// The regular files under a folder, in walk order.
class FolderWalk {
 public:
  // `root_fd` is the opened starting folder (-1 when it could not be opened); the walk owns it.
  FolderWalk(std::unique_ptr<DirectoryListing> root, int root_fd);

  size_t size() const { return files_.size(); }
  // Replaces `out` with the path of the i-th file (reusing its buffer).
  void path(size_t i, std::string& out) const;
  std::string path(size_t i) const;
  // The listing the i-th file was found in, and its name there.
  const DirectoryListing& directory(size_t i) const;
  const char* name(size_t i) const;

  // Every directory of the walk is reached from the starting folder's descriptor, through its
  // path below it, never through its whole path: no link is followed on the way and no path is
  // too long to open.
  int root_fd() const { return root_fd_->get(); }
  std::string_view relative_path(const DirectoryListing& listing) const;

 private:
  friend FolderWalk walk_folder_files(const std::string& folder);
  // Lists the files of the listed tree in walk order.
  void index_files();

  struct File {
    const DirectoryListing* directory;
    uint64_t name_offset;
    uint32_t name_length;
  };
  std::unique_ptr<DirectoryListing> root_;
  std::unique_ptr<ScopedDescriptor> root_fd_;
  std::vector<File> files_;
};

// Every regular file under `folder`, depth-first and pre-order, each directory in the order the
// system lists it. The folder itself is followed when it is a link; links inside the tree are
// neither entered nor listed, and neither are FIFOs, sockets or devices. Each directory is
// opened through its parent's descriptor chain, so the depth of the tree is not limited by the
// length of a path. Directories that cannot be listed are skipped. A path is its parent's path, "/"
// unless the parent's path ends with one, and the name. Directories are listed in parallel; the
// order does not depend on it.
FolderWalk walk_folder_files(const std::string& folder);

}  // namespace morv

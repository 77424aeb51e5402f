#include "streaming/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for_each.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/huge_pages.h"

namespace morv {

namespace {

void join_into(std::string& out, const std::string& parent, std::string_view name) {
  out.reserve(parent.size() + 1 + name.size());
  out.assign(parent);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
}

// Reads the whole directory and closes it before anything below it is listed, so the number of
// open directories never grows with the depth of the tree. A directory that cannot be opened
// stays empty.
void list_directory(DirectoryListing& listing, int directory_fd) {
  if (directory_fd < 0) return;
  DIR* directory = ::fdopendir(directory_fd);
  if (!directory) {
    ::close(directory_fd);
    return;
  }
  while (const dirent* entry = ::readdir(directory)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems do not report the type in the listing.
      struct stat info;
      if (::fstatat(::dirfd(directory), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    // Links, FIFOs, sockets and devices are no documents: never listed, never entered.
    if (type != DT_REG && type != DT_DIR) continue;
    const size_t length = std::strlen(name);
    uint32_t subdirectory = DirectoryListing::kFile;
    if (type == DT_DIR) {
      subdirectory = static_cast<uint32_t>(listing.subdirectories.size());
      auto child = std::make_unique<DirectoryListing>();
      join_into(child->path, listing.path, std::string_view(name, length));
      listing.subdirectories.push_back(std::move(child));
    }
    listing.entries.push_back({listing.names.size(), static_cast<uint32_t>(length), subdirectory});
    listing.names.append(name, length + 1);  // with its terminating NUL, for openat
  }
  ::closedir(directory);
}

// Counts iteratively: the tree has no depth limit.
size_t count_files(const DirectoryListing& root) {
  size_t count = 0;
  std::vector<const DirectoryListing*> pending{&root};
  while (!pending.empty()) {
    const DirectoryListing* listing = pending.back();
    pending.pop_back();
    count += listing->entries.size() - listing->subdirectories.size();
    for (const auto& subdirectory : listing->subdirectories) pending.push_back(subdirectory.get());
  }
  return count;
}

}  // namespace

FolderWalk::FolderWalk(std::unique_ptr<DirectoryListing> root, int root_fd)
    : root_(std::move(root)), root_fd_(std::make_unique<ScopedDescriptor>(root_fd)) {}

void FolderWalk::index_files() {
  // Pre-order over the listings; an explicit stack, since the tree has no depth limit.
  struct Position {
    const DirectoryListing* directory;
    size_t next;
  };
  files_.reserve(count_files(*root_));
  advise_huge_pages(files_.data(), files_.capacity() * sizeof(File));
  std::vector<Position> stack{{root_.get(), 0}};
  while (!stack.empty()) {
    Position& top = stack.back();
    if (top.next == top.directory->entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirectoryListing* directory = top.directory;
    const DirectoryListing::Entry& entry = directory->entries[top.next++];
    if (entry.subdirectory == DirectoryListing::kFile) {
      files_.push_back({directory, entry.name_offset, entry.name_length});
    } else {
      stack.push_back({directory->subdirectories[entry.subdirectory].get(), 0});
    }
  }
}

void FolderWalk::path(size_t i, std::string& out) const {
  const File& file = files_[i];
  join_into(out, file.directory->path,
            std::string_view(file.directory->names).substr(file.name_offset, file.name_length));
}

const DirectoryListing& FolderWalk::directory(size_t i) const {
  return *files_[i].directory;
}

const char* FolderWalk::name(size_t i) const {
  return files_[i].directory->names.c_str() + files_[i].name_offset;
}

std::string_view FolderWalk::relative_path(const DirectoryListing& listing) const {
  if (&listing == root_.get()) return {};
  const std::string& root = root_->path;
  const size_t prefix = root.size() + (root.empty() || root.back() != '/' ? 1 : 0);
  return std::string_view(listing.path).substr(prefix);
}

std::string FolderWalk::path(size_t i) const {
  std::string out;
  path(i, out);
  return out;
}

FolderWalk walk_folder_files(const std::string& folder) {
  auto root = std::make_unique<DirectoryListing>();
  root->path = folder;
  // The starting folder is the one place where a link is followed.
  int root_fd;
  do {
    root_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (root_fd < 0 && errno == EINTR);
  FolderWalk walk(std::move(root), root_fd);
  if (root_fd < 0) return walk;
  DirectoryListing* start[] = {walk.root_.get()};
  // Each listing hands its subdirectories back to the pool, so no call nests per level.
  tbb::parallel_for_each(
      std::begin(start), std::end(start),
      [&walk](DirectoryListing* listing, tbb::feeder<DirectoryListing*>& feeder) {
        list_directory(*listing, open_directory_beneath(walk.root_fd(),
                                                        walk.relative_path(*listing), O_RDONLY));
        for (auto& subdirectory : listing->subdirectories) {
          feeder.add(subdirectory.get());
        }
      });
  walk.index_files();
  return walk;
}

}  // namespace morv

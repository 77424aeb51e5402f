#include "lib/folder_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>

#include "lib/file_commands.h"
#include "lib/json_write.h"
#include "lib/log.h"
#include "streaming/hashed_file.h"
#include "streaming/path_text.h"
#include "streaming/scan_entries.h"

namespace morv {

namespace {

// One directory's listing: the names of its regular files and subdirectories, in listing order.
struct Listing {
  struct Child {
    uint32_t name_offset;
    uint32_t name_length;
    bool is_directory;
  };
  std::string names;
  std::vector<Child> children;
};

std::string join(const std::string& parent, std::string_view name) {
  std::string path;
  path.reserve(parent.size() + 1 + name.size());
  path = parent;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Reads the whole directory before the walk descends, so only one directory is open at a time
// however deep the tree. Returns false when the directory cannot be opened.
bool list_directory(const std::string& path, Listing& listing) {
  DIR* directory = ::opendir(path.c_str());
  if (!directory) return false;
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
    listing.children.push_back({static_cast<uint32_t>(listing.names.size()),
                                static_cast<uint32_t>(length), type == DT_DIR});
    listing.names.append(name, length);
  }
  ::closedir(directory);
  return true;
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The path, links followed, names a directory.
bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

InvokeOutcome not_a_directory(const std::string& path) {
  return InvokeOutcome::error("Not a directory: " + path_to_text(path));
}

template <typename Record, typename Serialize>
std::string serialize_listing_result(const std::vector<Record>& files, uint64_t total_bytes,
                                     uint64_t elapsed, Serialize serialize) {
  std::string out = "{\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i) out += ',';
    serialize(files[i], out);
  }
  out += "],";
  json::append_u64_member(out, "totalFiles", files.size());
  out += ',';
  json::append_u64_member(out, "totalBytes", total_bytes);
  out += ',';
  json::append_u64_member(out, "elapsedMs", elapsed);
  out += '}';
  return out;
}

}  // namespace

std::vector<std::string> walk_folder_files(const std::string& folder) {
  struct Frame {
    std::string path;
    Listing listing;
    size_t next = 0;
  };
  std::vector<std::string> files;
  std::vector<Frame> stack(1);
  stack.back().path = folder;
  if (!list_directory(folder, stack.back().listing)) return files;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.listing.children.size()) {
      stack.pop_back();
      continue;
    }
    const Listing::Child child = frame.listing.children[frame.next++];
    std::string path =
        join(frame.path,
             std::string_view(frame.listing.names).substr(child.name_offset, child.name_length));
    if (!child.is_directory) {
      files.push_back(std::move(path));
      continue;
    }
    Frame next;
    next.path = std::move(path);
    if (list_directory(next.path, next.listing)) stack.push_back(std::move(next));
  }
  return files;
}

InvokeOutcome scan_local_folder(const std::string& path, bool compute_hashes) {
  log(LogLevel::info, kLogTarget, "[MORV] scan_local_folder: path={}, hashes={}", path,
      compute_hashes ? "true" : "false");
  const auto start = std::chrono::steady_clock::now();
  if (!is_directory(path)) return not_a_directory(path);
  const std::vector<std::string> entries = walk_folder_files(path);
  const std::vector<NativeFileMetadata> files = par_scan_entries(entries, compute_hashes);
  uint64_t total_bytes = 0;
  for (const auto& file : files) total_bytes += file.size;
  const uint64_t elapsed = elapsed_ms(start);
  return InvokeOutcome::result(
      serialize_listing_result(files, total_bytes, elapsed, serialize_file_metadata));
}

InvokeOutcome hash_folder(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  if (!is_directory(path)) return not_a_directory(path);
  const std::vector<std::string> entries = walk_folder_files(path);
  const std::vector<HashedFile> files = par_hash_files(entries);
  uint64_t total_bytes = 0;
  for (const auto& file : files) total_bytes += file.size_bytes;
  const uint64_t elapsed = elapsed_ms(start);
  return InvokeOutcome::result(
      serialize_listing_result(files, total_bytes, elapsed, serialize_hashed_file));
}

}  // namespace morv

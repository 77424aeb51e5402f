#include "streaming/scan_entries.h"

#include <sys/stat.h>

#include "streaming/path_text.h"

namespace morv {

namespace {

// Milliseconds since 1970-01-01 UTC, or nothing for a time before it (1970 itself gives 0).
std::optional<uint64_t> unix_millis(const timespec& time) {
  if (time.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

NativeFileMetadata to_file_metadata(const std::string& entry, const ScannedFile& file) {
  NativeFileMetadata record;
  record.path = path_to_text(entry);
  record.name = std::string(final_component(record.path));
  record.id = record.path;
  record.size = file.size;
  if (file.hash) record.hash = to_hex(*file.hash);
  record.modified_at = file.modified_at;
  return record;
}

}  // namespace

std::optional<ScannedFile> scan_entry_metadata(FileLocation entry, StreamingHasher* hasher) {
  struct stat info;
  bool have_info = false;
  ScannedFile file;
  if (hasher) {
    // Metadata from the opened file saves a second path lookup; it is the same file, links
    // followed, as a stat of the path would describe.
    ScopedDescriptor descriptor(open_for_reading(entry));
    if (descriptor.valid() && ::fstat(descriptor.get(), &info) == 0) {
      have_info = true;
      if (S_ISREG(info.st_mode)) {
        file.hash = hasher->hash_descriptor(descriptor.get(), info.st_size);
      }
    }
  }
  if (!have_info && ::fstatat(entry.directory_fd, entry.name, &info, 0) != 0) return std::nullopt;
  file.size = static_cast<uint64_t>(info.st_size);
  file.modified_at = unix_millis(info.st_mtim);
  return file;
}

void write_record(const std::string& entry, const ScannedFile& file, std::string& out) {
  serialize_file_metadata(to_file_metadata(entry, file), out);
}

FileResults<ScannedFile> par_scan_entries(const FolderWalk& walk, bool compute_hashes) {
  std::optional<Sha256Algorithm> algorithm;
  if (compute_hashes) algorithm.emplace();
  return FileResults<ScannedFile>(
      walk,
      [&] {
        return algorithm ? std::optional<StreamingHasher>(std::in_place, *algorithm)
                         : std::optional<StreamingHasher>();
      },
      [](FileLocation entry, std::optional<StreamingHasher>& hasher) {
        return scan_entry_metadata(entry, hasher ? &*hasher : nullptr);
      });
}

}  // namespace morv

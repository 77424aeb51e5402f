#include "streaming/scan_entries.h"

#include <sys/stat.h>

#include "streaming/path_text.h"

namespace morv {

std::optional<uint64_t> unix_millis(const timespec& time) {
  if (time.tv_sec < 0) return std::nullopt;
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

std::optional<NativeFileMetadata> scan_entry_metadata(const std::string& entry,
                                                      StreamingHasher* hasher) {
  struct stat info;
  bool have_info = false;
  std::optional<std::string> hash;
  if (hasher) {
    // Metadata from the opened file saves a second path lookup; it is the same file, links
    // followed, as a stat of the path would describe.
    ScopedDescriptor file(open_for_reading(entry.c_str()));
    if (file.valid() && ::fstat(file.get(), &info) == 0) {
      have_info = true;
      if (S_ISREG(info.st_mode)) hash = hasher->hash_descriptor(file.get(), info.st_size);
    }
  }
  if (!have_info && ::stat(entry.c_str(), &info) != 0) return std::nullopt;

  NativeFileMetadata record;
  record.path = path_to_text(entry);
  record.name = std::string(final_component(record.path));
  record.id = record.path;
  record.size = static_cast<uint64_t>(info.st_size);
  record.hash = std::move(hash);
  record.modified_at = unix_millis(info.st_mtim);
  return record;
}

SerializedRecords par_scan_entries(const FolderWalk& walk, bool compute_hashes) {
  std::optional<Sha256Algorithm> algorithm;
  if (compute_hashes) algorithm.emplace();
  return serialize_in_runs(
      walk,
      [&] {
        return algorithm ? std::optional<StreamingHasher>(std::in_place, *algorithm)
                         : std::optional<StreamingHasher>();
      },
      [](const std::string& path, std::optional<StreamingHasher>& hasher) {
        return scan_entry_metadata(path, hasher ? &*hasher : nullptr);
      },
      serialize_file_metadata, [](const NativeFileMetadata& file) { return file.size; });
}

}  // namespace morv

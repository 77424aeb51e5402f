/*
 * Produces one walked file's size, modification time and optional SHA-256, then turns that into
 * the record that gets serialized. `par_scan_entries` fetches the digest algorithm once and lets
 * each pool run build its own hasher around it. It then calls `scan_entry_metadata` for every
 * entry. With a hasher, the file is opened and measured through its descriptor. Otherwise, or when
 * opening fails with anything but ELOOP, the entry is measured by name without following links.
 * `write_record` later converts a path and its `ScannedFile` into `NativeFileMetadata` text.
 */
#include "streaming/scan_entries.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "streaming/path_text.h"

namespace morv {

namespace {

// Milliseconds since 1970-01-01 UTC, or nothing for a time before it (1970 itself gives 0).
std::optional<uint64_t> unix_millis(const timespec& time) {
  // A negative second count lies before 1970, and casting it to unsigned would wrap to a huge
  // time.
  if (time.tv_sec < 0) return std::nullopt;
  // Nanoseconds are truncated to whole milliseconds: tv_sec 1 with tv_nsec 500999999 gives 1000 +
  // 500 = 1500.
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

NativeFileMetadata to_file_metadata(const std::string& entry, const ScannedFile& file) {
  NativeFileMetadata record;
  record.path = path_to_text(entry);
  // The name comes from the converted text rather than the raw bytes, so it is valid UTF-8; for
  // "a/b/" it is "b".
  record.name = std::string(final_component(record.path));
  record.id = record.path;
  record.size = file.size;
  if (file.hash) record.hash = to_hex(*file.hash);
  record.modified_at = file.modified_at;
  return record;
}

}  // namespace

std::optional<ScannedFile> scan_entry_metadata(FileLocation entry, StreamingHasher* hasher,
                                               const AfterContentRead& after_read) {
  // Whatever stands at the walked name now: a link or anything but a regular file swapped in
  // since the walk is neither followed nor measured.
  ScannedFile file;
  if (hasher) {
    ScopedDescriptor descriptor(open_entry_for_reading(entry));
    if (descriptor.valid()) {
      auto digested = digest_regular_descriptor(descriptor.get(), *hasher, after_read);
      // Nothing here drops the entry: the opened descriptor could not be stat'ed or is no regular
      // file.
      if (!digested) return std::nullopt;
      file.size = digested->size;
      file.modified_at = unix_millis(digested->modified);
      file.hash = digested->sha256;
      return file;
    }
    // An open that fails with ELOOP drops the entry instead of falling back to the stat below;
    // other failures fall through.
    if (errno == ELOOP) return std::nullopt;
    // Not readable: listed without a digest.
  }
  struct stat info;
  // With AT_SYMLINK_NOFOLLOW a symbolic link is examined itself, fails S_ISREG and is skipped.
  if (::fstatat(entry.directory_fd, entry.name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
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
        // Each run gets its own hasher, with its own context and buffer, because one holds
        // per-file state; all of them borrow the single algorithm.
        return algorithm ? std::optional<StreamingHasher>(std::in_place, *algorithm)
                         : std::optional<StreamingHasher>();
      },
      [](FileLocation entry, std::optional<StreamingHasher>& hasher) {
        return scan_entry_metadata(entry, hasher ? &*hasher : nullptr);
      });
}

}  // namespace morv

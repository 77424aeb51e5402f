// Per-file work of the folder scan: metadata and, on request, the streamed digest.
#pragma once

#include <optional>
#include <string>

#include "reconciler/file_metadata.h"
#include "streaming/file_access.h"
#include "streaming/file_results.h"
#include "streaming/folder_walk.h"
#include "streaming/sha256.h"
#include "streaming/stable_digest.h"

namespace morv {

// What the scan learns of one file; its record adds the texts taken from the path.
struct ScannedFile {
  uint64_t size = 0;
  std::optional<uint64_t> modified_at;
  std::optional<Sha256Digest> hash;
};

// The metadata of one walked file, or nothing when it cannot be read or is no longer a regular
// file. `hasher` is null when no digest is wanted; then the file is not opened. With a digest,
// size and time come from the opened file and describe the bytes that were hashed; a file that
// kept changing while it was read keeps its record without a digest.
std::optional<ScannedFile> scan_entry_metadata(FileLocation entry, StreamingHasher* hasher,
                                               const AfterContentRead& after_read = {});

void write_record(const std::string& entry, const ScannedFile& file, std::string& out);
inline uint64_t record_bytes(const ScannedFile& file) {
  return file.size;
}

// Every walked file whose metadata could be read, in walk order. The results refer to `walk`,
// which must outlive them.
FileResults<ScannedFile> par_scan_entries(const FolderWalk& walk, bool compute_hashes);
FileResults<ScannedFile> par_scan_entries(FolderWalk&& walk, bool compute_hashes) = delete;

}  // namespace morv

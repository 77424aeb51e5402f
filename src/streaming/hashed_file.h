// Whole-file digests for the hashing commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "streaming/folder_walk.h"
#include "streaming/serialized_records.h"
#include "streaming/sha256.h"

namespace morv {

struct HashedFile {
  std::string path;
  std::string file_name;
  std::string sha256;       // 64 lower-case hex digits
  uint64_t size_bytes = 0;  // from the metadata read before the content

  bool operator==(const HashedFile&) const = default;
};

// {"path":..,"fileName":..,"sha256":..,"sizeBytes":..}
void serialize_hashed_file(const HashedFile& file, std::string& out);

// The digest record of the regular file at `path` (links followed), or nothing on any failure:
// missing, not a regular file, not readable.
std::optional<HashedFile> hash_file_entry(const std::string& path, StreamingHasher& hasher);

// The records of every walked file that could be hashed, in walk order.
SerializedRecords par_hash_files(const FolderWalk& walk);

}  // namespace morv

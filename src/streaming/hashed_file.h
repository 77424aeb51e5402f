// Whole-file digests for the hashing commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "streaming/file_access.h"
#include "streaming/file_results.h"
#include "streaming/folder_walk.h"
#include "streaming/sha256.h"
#include "streaming/stable_digest.h"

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

// What hashing learns of one file; its record adds the texts taken from the path.
struct FileDigest {
  uint64_t size = 0;
  Sha256Digest sha256{};
};

// The digest of a file the walk found, or nothing when it cannot be hashed.
std::optional<FileDigest> digest_walked_file(FileLocation location, StreamingHasher& hasher);

void write_record(const std::string& path, const FileDigest& digest, std::string& out);
inline uint64_t record_bytes(const FileDigest& digest) {
  return digest.size;
}

// The record of the regular file at `path` (links followed), or nothing on any failure: missing,
// not a regular file, not readable, changing while it was read.
std::optional<HashedFile> hash_file_entry(const std::string& path, StreamingHasher& hasher,
                                          const AfterContentRead& after_read = {});

// Every walked file that could be hashed, in walk order. The results refer to `walk`, which must
// outlive them.
FileResults<FileDigest> par_hash_files(const FolderWalk& walk);
FileResults<FileDigest> par_hash_files(FolderWalk&& walk) = delete;

}  // namespace morv

#include "streaming/hashed_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "support/json_write.h"
#include "streaming/path_text.h"

namespace morv {

void serialize_hashed_file(const HashedFile& file, std::string& out) {
  out += '{';
  json::append_string_member(out, "path", file.path);
  out += ',';
  json::append_string_member(out, "fileName", file.file_name);
  out += ',';
  json::append_string_member(out, "sha256", file.sha256);
  out += ',';
  json::append_u64_member(out, "sizeBytes", file.size_bytes);
  out += '}';
}

namespace {

// The digest of the opened file when it is a regular one. `size` comes from the metadata read
// before the content.
std::optional<FileDigest> digest_if_regular(const ScopedDescriptor& file, StreamingHasher& hasher,
                                            std::optional<uint64_t> size) {
  if (!file.valid()) return std::nullopt;
  // A FIFO opened without blocking reads as empty and must not pass for an empty file.
  struct stat opened;
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
  auto digest = hasher.hash_descriptor(file.get(), opened.st_size);
  if (!digest) return std::nullopt;
  return FileDigest{size.value_or(static_cast<uint64_t>(opened.st_size)), *digest};
}

HashedFile to_hashed_file(const std::string& path, const FileDigest& digest) {
  HashedFile record;
  record.path = path_to_text(path);
  record.file_name = std::string(final_component(record.path));
  record.sha256 = to_hex(digest.sha256);
  record.size_bytes = digest.size;
  return record;
}

std::optional<FileDigest> digest_regular_file(const std::string& path, StreamingHasher& hasher) {
  // Any path may be given: only regular files are opened, as opening a device can have effects
  // of its own.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return digest_if_regular(ScopedDescriptor(open_for_reading({AT_FDCWD, path.c_str()})), hasher,
                           static_cast<uint64_t>(info.st_size));
}

}  // namespace

std::optional<FileDigest> digest_walked_file(FileLocation location, StreamingHasher& hasher) {
  // The walk kept only regular files, so the file is opened first and examined after.
  return digest_if_regular(ScopedDescriptor(open_for_reading(location)), hasher, std::nullopt);
}

void write_record(const std::string& path, const FileDigest& digest, std::string& out) {
  serialize_hashed_file(to_hashed_file(path, digest), out);
}

std::optional<HashedFile> hash_file_entry(const std::string& path, StreamingHasher& hasher) {
  auto digest = digest_regular_file(path, hasher);
  if (!digest) return std::nullopt;
  return to_hashed_file(path, *digest);
}

FileResults<FileDigest> par_hash_files(const FolderWalk& walk) {
  const Sha256Algorithm algorithm;
  return FileResults<FileDigest>(
      walk, [&] { return StreamingHasher(algorithm); }, digest_walked_file);
}

}  // namespace morv

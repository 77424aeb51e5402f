#include "streaming/hashed_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "streaming/path_text.h"
#include "support/json_write.h"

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

// The digest of the opened file when it is a regular one that held still while it was read.
std::optional<FileDigest> digest_if_regular(const ScopedDescriptor& file, StreamingHasher& hasher,
                                            const AfterContentRead& after_read) {
  if (!file.valid()) return std::nullopt;
  // A FIFO opened without blocking reads as empty and must not pass for an empty file.
  auto digested = digest_regular_descriptor(file.get(), hasher, after_read);
  if (!digested || !digested->sha256) return std::nullopt;
  return FileDigest{digested->size, *digested->sha256};
}

HashedFile to_hashed_file(const std::string& path, const FileDigest& digest) {
  HashedFile record;
  record.path = path_to_text(path);
  record.file_name = std::string(final_component(record.path));
  record.sha256 = to_hex(digest.sha256);
  record.size_bytes = digest.size;
  return record;
}

}  // namespace

std::optional<FileDigest> digest_walked_file(FileLocation location, StreamingHasher& hasher) {
  // The walk kept only regular files, so the file is opened first and examined after; a link
  // swapped in since is not followed.
  return digest_if_regular(ScopedDescriptor(open_entry_for_reading(location)), hasher, {});
}

void write_record(const std::string& path, const FileDigest& digest, std::string& out) {
  serialize_hashed_file(to_hashed_file(path, digest), out);
}

std::optional<HashedFile> hash_file_entry(const std::string& path, StreamingHasher& hasher,
                                          const AfterContentRead& after_read) {
  // Any path may be given: only regular files are opened, as opening a device can have effects
  // of its own. Links are followed here: the path is the caller's own.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto digest = digest_if_regular(ScopedDescriptor(open_for_reading({AT_FDCWD, path.c_str()})),
                                  hasher, after_read);
  if (!digest) return std::nullopt;
  return to_hashed_file(path, *digest);
}

FileResults<FileDigest> par_hash_files(const FolderWalk& walk) {
  const Sha256Algorithm algorithm;
  return FileResults<FileDigest>(
      walk, [&] { return StreamingHasher(algorithm); }, digest_walked_file);
}

}  // namespace morv

/*
 * Pairs a regular file's SHA-256 with the size and modification time of its descriptor. Each
 * attempt hashes the size from the previous stat, then compares a fresh stat against that stat.
 */
#include "streaming/stable_digest.h"

#include <sys/stat.h>

namespace morv {

namespace {

bool same_content_metadata(const struct stat& before, const struct stat& after) {
  return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

}  // namespace

std::optional<DigestedFile> digest_regular_descriptor(int fd, StreamingHasher& hasher,
                                                      const AfterContentRead& after_read) {
  struct stat before;
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  DigestedFile file;
  file.size = static_cast<uint64_t>(before.st_size);
  file.modified = before.st_mtim;
  // The second attempt takes the first attempt's after-stat as its baseline. A file that changed
  // once and then held still still gets a digest.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto digest = hasher.hash_exactly(fd, static_cast<uint64_t>(before.st_size));
    if (after_read) after_read(attempt);
    struct stat after;
    // A failed re-stat keeps the metadata gathered so far, without a digest.
    if (::fstat(fd, &after) != 0) return file;
    file.size = static_cast<uint64_t>(after.st_size);
    file.modified = after.st_mtim;
    if (digest && same_content_metadata(before, after)) {
      file.sha256 = digest;
      return file;
    }
    before = after;
  }
  return file;
}

}  // namespace morv

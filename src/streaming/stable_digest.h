// Digests that always describe the bytes of the size reported beside them.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "streaming/sha256.h"

namespace morv {

// A regular file's metadata from its open descriptor and, when its content held still while it
// was read, the digest of exactly that content.
struct DigestedFile {
  uint64_t size = 0;
  timespec modified{};
  std::optional<Sha256Digest> sha256;  // nothing when the file kept changing or cannot be read
};

// Runs after each reading of the content, before the metadata is taken again; `attempt` counts
// from 0. It lets a test change the file at the one moment that matters.
using AfterContentRead = std::function<void(int attempt)>;

// Reads the metadata of `fd`, then exactly the bytes it reports, then the metadata again. When
// the size or the modification time moved, or the file did not end at that size, the file is
// read once more; when that also fails the answer has no digest. Nothing when the descriptor's
// metadata cannot be read or it is no regular file.
std::optional<DigestedFile> digest_regular_descriptor(int fd, StreamingHasher& hasher,
                                                      const AfterContentRead& after_read = {});

}  // namespace morv

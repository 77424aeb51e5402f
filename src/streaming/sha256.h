// SHA-256 of file contents, streamed through a fixed buffer so memory never grows with a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// OpenSSL's types, kept out of every includer.
struct evp_md_st;
struct evp_md_ctx_st;

namespace morv {

using Sha256Digest = std::array<unsigned char, 32>;

// 64 lower-case hex digits, most significant nibble of each byte first.
std::string to_hex(const Sha256Digest& digest);

// Bytes read per call while hashing; one such buffer per worker.
inline constexpr size_t kHashBufferBytes = 65536;

// The digest algorithm, fetched once per command and shared read-only by all workers
// (fetching it per file would serialise the workers on the provider's lock).
class Sha256Algorithm {
 public:
  Sha256Algorithm();
  ~Sha256Algorithm();
  Sha256Algorithm(const Sha256Algorithm&) = delete;
  Sha256Algorithm& operator=(const Sha256Algorithm&) = delete;

  const evp_md_st* md() const { return md_; }

 private:
  evp_md_st* md_;
};

// One worker's hashing state: a digest context and the read buffer, reused file after file.
class StreamingHasher {
 public:
  explicit StreamingHasher(const Sha256Algorithm& algorithm);
  ~StreamingHasher();
  StreamingHasher(const StreamingHasher&) = delete;
  StreamingHasher& operator=(const StreamingHasher&) = delete;

  // The digest of exactly the first `size` bytes of `fd`, read from its start, when the file
  // ends right there; nothing when it turns out shorter or longer (a file that changed, or a
  // pseudo-file whose reported size says nothing of its content), when a read fails or when the
  // digest cannot be computed. The descriptor stays open.
  std::optional<Sha256Digest> hash_exactly(int fd, uint64_t size);

 private:
  const evp_md_st* md_;
  evp_md_ctx_st* context_;
  std::unique_ptr<unsigned char[]> buffer_;
};

}  // namespace morv

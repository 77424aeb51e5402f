/*
 * Streams file contents through OpenSSL's EVP digest interface. `Sha256Algorithm` fetches the
 * implementation once, each `StreamingHasher` owns a context and a fixed read buffer, and
 * `hash_exactly` reads a descriptor by offset. `to_hex` renders the 32-byte result as text.
 */
#include "streaming/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace morv {

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(digest.size() * 2, '\0');
  for (size_t i = 0; i < digest.size(); ++i) {
    // Byte 0xA7 gives 'a' then '7'.
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return text;
}

// A failed fetch leaves `md_` null, and `hash_exactly` then returns nothing.
Sha256Algorithm::Sha256Algorithm() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {}

Sha256Algorithm::~Sha256Algorithm() {
  EVP_MD_free(md_);
}

StreamingHasher::StreamingHasher(const Sha256Algorithm& algorithm)
    : md_(algorithm.md()),
      context_(EVP_MD_CTX_new()),
      buffer_(new (std::nothrow) unsigned char[kHashBufferBytes]) {}

StreamingHasher::~StreamingHasher() {
  EVP_MD_CTX_free(context_);
}

std::optional<Sha256Digest> StreamingHasher::hash_exactly(int fd, uint64_t size) {
  if (!md_ || !context_ || !buffer_) return std::nullopt;
  // Reinitialising on every call resets the context, so one hasher serves file after file.
  if (EVP_DigestInit_ex2(context_, md_, nullptr) != 1) return std::nullopt;
  uint64_t total = 0;
  for (;;) {
    // One byte more than is left: a read that returns it shows that the file goes on, and a
    // short read at the expected end shows that it ends there without a further empty read.
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(kHashBufferBytes, size - total + 1));
    // pread takes an explicit offset, so the descriptor's own file position is neither used nor
    // moved.
    const ssize_t n = ::pread(fd, buffer_.get(), wanted, static_cast<off_t>(total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    const auto got = static_cast<uint64_t>(n);
    // More bytes than remain means the file is longer than `size`.
    if (got > size - total) return std::nullopt;
    if (got == 0) {
      // End of file before `size` bytes means the file is shorter.
      if (total != size) return std::nullopt;
      break;
    }
    if (EVP_DigestUpdate(context_, buffer_.get(), static_cast<size_t>(n)) != 1) {
      return std::nullopt;
    }
    total += got;
    // Size 10: wanted 11, got 10, and the short read ends the loop. Size 65536: the first read
    // fills the buffer, the next asks for 1 byte and must get 0.
    if (total == size && got < wanted) break;
  }
  Sha256Digest digest;
  unsigned int digest_length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &digest_length) != 1 ||
      digest_length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace morv

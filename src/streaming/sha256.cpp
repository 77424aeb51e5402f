#include "streaming/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

namespace morv {

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(digest.size() * 2, '\0');
  for (size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return text;
}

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

std::optional<Sha256Digest> StreamingHasher::hash_descriptor(int fd, uint64_t expected_size) {
  if (!md_ || !context_ || !buffer_) return std::nullopt;
  if (EVP_DigestInit_ex2(context_, md_, nullptr) != 1) return std::nullopt;
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer_.get(), kHashBufferBytes);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (EVP_DigestUpdate(context_, buffer_.get(), static_cast<size_t>(n)) != 1) {
      return std::nullopt;
    }
    total += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < kHashBufferBytes && total == expected_size) break;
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

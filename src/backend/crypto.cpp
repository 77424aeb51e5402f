/*
 * Provides unpadded base64url, OpenSSL random bytes, SHA-256 and HMAC-SHA-256 digests,
 * constant-time comparison and scrypt password hashing. hash_password draws a 16-byte salt,
 * derives a 32-byte key with kScrypt and stores "scrypt$log2n$r$p$salt$key". verify_password
 * splits that form, re-derives the key with the parameters stored in it and compares the keys in
 * constant time. Any part that fails to parse or decode, or a parameter outside scrypt's accepted
 * ranges, makes verification false rather than an error.
 */
#include "backend/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <charconv>
#include <stdexcept>
#include <vector>

namespace morv::backend {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kAlphabet. Any other character, including '=' padding and standard base64's '+'
// and '/', gives -1, so decoding fails.
int alphabet_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

struct ScryptParams {
  int log2_n = 15;
  int r = 8;
  int p = 1;
};
constexpr ScryptParams kScrypt{};
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

std::optional<std::string> scrypt(std::string_view password, std::string_view salt,
                                  ScryptParams params) {
  // Stored parameters are bounded here, so a stored string cannot ask for unbounded memory or
  // time; out of range, nothing is derived.
  if (params.log2_n < 10 || params.log2_n > 20 || params.r < 1 || params.r > 32 || params.p < 1 ||
      params.p > 4) {
    return std::nullopt;
  }
  std::string key(kKeyBytes, '\0');
  const uint64_t n = uint64_t{1} << params.log2_n;
  // With the defaults this is 256 * 32768 * 8 * 1 bytes = 64 MiB, the memory ceiling OpenSSL is
  // allowed.
  const uint64_t max_mem = 256 * n * static_cast<uint64_t>(params.r) * params.p;
  if (EVP_PBE_scrypt(password.data(), password.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), n,
                     static_cast<uint64_t>(params.r), static_cast<uint64_t>(params.p), max_mem,
                     reinterpret_cast<unsigned char*>(key.data()), key.size()) != 1) {
    return std::nullopt;
  }
  return key;
}

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits with an optional '-'. "", "+5" and "5x" all give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running to size() inclusive emits the last piece, so "a$$b" gives "a", "" and "b", and an
  // empty text gives one empty part.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Only the low bits still pending matter; older bits shifted past 32 are masked off.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3f];
    }
  }
  // Pads the last partial group with zero bits. One byte gives 8 bits: one character from the top
  // 6, then one from the remaining 2 shifted up by 4.
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3f];
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A length of 4k+1 leaves 6 stray bits, never a whole byte, so no encoder output has it.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int index = alphabet_index(c);
    if (index < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The 2 or 4 bits still pending after the last character are dropped.
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the system random source failed");
  }
  return out;
}

std::string random_token() {
  // 32 bytes are 256 bits, which encode as 43 characters.
  return base64url_encode(random_bytes(32));
}

std::string sha256(std::string_view data) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::string sha256_hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sha256(data)) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  // For SHA-256 the length written is 32, so only that prefix of the buffer is returned.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &length);
  return std::string(reinterpret_cast<const char*>(mac.data()), length);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Only the contents are compared in constant time; strings of different sizes return false at
  // once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_password(std::string_view password) {
  const std::string salt = random_bytes(kSaltBytes);
  const auto key = scrypt(password, salt, kScrypt);
  if (!key) throw std::runtime_error("scrypt failed");
  return "scrypt$" + std::to_string(kScrypt.log2_n) + "$" + std::to_string(kScrypt.r) + "$" +
         std::to_string(kScrypt.p) + "$" + base64url_encode(salt) + "$" + base64url_encode(*key);
}

bool verify_password(std::string_view password, std::string_view stored) {
  const auto parts = split(stored, '$');
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  const auto log2_n = parse_int(parts[1]);
  const auto r = parse_int(parts[2]);
  const auto p = parse_int(parts[3]);
  const auto salt = base64url_decode(parts[4]);
  const auto expected = base64url_decode(parts[5]);
  if (!log2_n || !r || !p || !salt || !expected) return false;
  // Uses the parameters recorded in the stored form, not kScrypt, so hashes made with other
  // parameters still verify.
  const auto key = scrypt(password, *salt, ScryptParams{*log2_n, *r, *p});
  return key && constant_time_equal(*key, *expected);
}

}  // namespace morv::backend

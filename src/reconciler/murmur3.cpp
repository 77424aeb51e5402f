/*
 * Computes the 32-bit x86 MurmurHash3 of a byte string under a seed: whole four-byte blocks are
 * mixed into the state, then any leftover bytes, then the length and a final mix.
 */
#include "reconciler/murmur3.h"

#include <cstring>

namespace morv {

namespace {
constexpr uint32_t rotl(uint32_t x, int r) {
  return (x << r) | (x >> (32 - r));
}

constexpr uint32_t fmix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}
}  // namespace

uint32_t murmur3_32(std::string_view bytes, uint32_t seed) {
  constexpr uint32_t c1 = 0xcc9e2d51;
  constexpr uint32_t c2 = 0x1b873593;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t blocks = bytes.size() / 4;
  uint32_t h = seed;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k;
    // memcpy reads the block without needing four-byte alignment.
    std::memcpy(&k, data + i * 4, 4);  // little-endian, as the published reference reads it
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  const unsigned char* tail = data + blocks * 4;
  uint32_t k = 0;
  switch (bytes.size() & 3) {
    case 3:
      k ^= uint32_t{tail[2]} << 16;
      [[fallthrough]];
    case 2:
      k ^= uint32_t{tail[1]} << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  // The length keeps apart inputs that differ only in trailing zero bytes: "a" and "a\0" reach the
  // same state before this line.
  h ^= static_cast<uint32_t>(bytes.size());
  return fmix(h);
}

}  // namespace morv

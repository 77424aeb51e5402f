// MurmurHash3, x86 32-bit variant, as published.
#pragma once

#include <cstdint>
#include <string_view>

namespace morv {

uint32_t murmur3_32(std::string_view bytes, uint32_t seed);

}  // namespace morv

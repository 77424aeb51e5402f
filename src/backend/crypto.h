// Small wrappers over OpenSSL: random tokens, digests, HMAC and the password KDF.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morv::backend {

std::string base64url_encode(std::string_view bytes);
// Accepts the unpadded URL-safe alphabet only; nothing for any other input.
std::optional<std::string> base64url_decode(std::string_view text);

std::string random_bytes(size_t count);
// A fresh unguessable token: 32 random bytes, base64url.
std::string random_token();

std::string sha256(std::string_view data);  // the 32 raw bytes
std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

bool constant_time_equal(std::string_view a, std::string_view b);

// Salted scrypt; the stored form names its parameters so they can be raised later.
std::string hash_password(std::string_view password);
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace morv::backend

// Access tokens: HS256-signed JWTs carrying the user, the session and the expiry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace morv::backend {

struct AccessClaims {
  std::string user_id;
  std::string session_id;
  std::string email;
  std::string role;  // "authenticated"
  int64_t issued_at = 0;
  int64_t expires_at = 0;
};

std::string sign_access_token(const AccessClaims& claims, std::string_view issuer,
                              std::string_view secret);

// The claims of a token that is well formed, signed with `secret` under HS256 and not expired
// at `now` (seconds since 1970); otherwise the reason it is refused.
std::variant<AccessClaims, std::string> verify_access_token(std::string_view token,
                                                            std::string_view secret, int64_t now);

}  // namespace morv::backend

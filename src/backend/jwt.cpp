/*
 * Builds and checks HS256 access tokens. sign_access_token writes a fixed header and a payload of
 * fixed claims by hand, base64url-encodes both and appends the HMAC-SHA256 of their dotted text
 * under the secret. verify_access_token splits a token at its two dots and checks the header's
 * algorithm, then the signature over that same dotted text. Only then does it parse the payload
 * and read the claims.
 */
#include "backend/jwt.h"

#include <simdjson.h>

#include "backend/crypto.h"
#include "support/json_write.h"

namespace morv::backend {

namespace {

// Writes the number bare, without quotes, so exp and iat are JSON integers that
// verify_access_token reads back with an int64 get.
void append_i64_member(std::string& out, std::string_view key, int64_t value) {
  json::append_key(out, key);
  out += std::to_string(value);
}

}  // namespace

std::string sign_access_token(const AccessClaims& claims, std::string_view issuer,
                              std::string_view secret) {
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  std::string payload = "{";
  json::append_string_member(payload, "aud", "authenticated");
  payload += ',';
  append_i64_member(payload, "exp", claims.expires_at);
  payload += ',';
  append_i64_member(payload, "iat", claims.issued_at);
  payload += ',';
  json::append_string_member(payload, "iss", issuer);
  payload += ',';
  json::append_string_member(payload, "sub", claims.user_id);
  payload += ',';
  json::append_string_member(payload, "email", claims.email);
  payload += ',';
  json::append_string_member(payload, "role", claims.role);
  payload += ',';
  json::append_string_member(payload, "aal", "aal1");
  payload += ',';
  json::append_string_member(payload, "session_id", claims.session_id);
  payload += R"(,"is_anonymous":false})";
  std::string token = base64url_encode(header) + "." + base64url_encode(payload);
  token += "." + base64url_encode(hmac_sha256(secret, token));
  return token;
}

std::variant<AccessClaims, std::string> verify_access_token(std::string_view token,
                                                            std::string_view secret, int64_t now) {
  const size_t first = token.find('.');
  // With no first dot, second stays npos and the test below refuses the token; a third dot is
  // refused too, so "a.b" and "a.b.c.d" are malformed and "a.b.c" goes on.
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::string("token is malformed");
  }
  const auto header = base64url_decode(token.substr(0, first));
  const auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
  const auto signature = base64url_decode(token.substr(second + 1));
  if (!header || !payload || !signature) return std::string("token is malformed");

  simdjson::dom::parser parser;
  simdjson::dom::element header_json;
  std::string_view alg;
  // simdjson's get returns an error code that is true on failure, so a header that does not parse,
  // lacks alg or names another algorithm is refused alike.
  if (parser.parse(*header).get(header_json) || header_json["alg"].get(alg) || alg != "HS256") {
    return std::string("signing method is not HS256");
  }
  // The same text the signer signed: everything before the second dot.
  const std::string expected = hmac_sha256(secret, token.substr(0, second));
  if (!constant_time_equal(expected, *signature)) return std::string("signature is invalid");

  simdjson::dom::element body;
  // The parser is reused, so this parse replaces the header's document; header_json is not read
  // after this point.
  if (parser.parse(*payload).get(body)) return std::string("token is malformed");
  AccessClaims claims;
  std::string_view sub, session_id, role, email;
  if (body["sub"].get(sub) || body["session_id"].get(session_id) || body["role"].get(role)) {
    return std::string("token lacks required claims");
  }
  // email and iat are optional and default to empty and 0, while sub, session_id, role and exp are
  // required.
  if (body["email"].get(email)) email = {};
  int64_t exp = 0, iat = 0;
  if (body["exp"].get(exp)) return std::string("token lacks required claims");
  if (body["iat"].get(iat)) iat = 0;
  // A token whose exp equals now is already expired: exp 1000 at now 1000 is refused.
  if (exp <= now) return std::string("token has expired");
  claims.user_id = std::string(sub);
  claims.session_id = std::string(session_id);
  claims.role = std::string(role);
  claims.email = std::string(email);
  claims.expires_at = exp;
  claims.issued_at = iat;
  return claims;
}

}  // namespace morv::backend

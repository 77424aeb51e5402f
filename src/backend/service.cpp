/*
 * Implements what every route shares: mail records appended as JSON lines to the outbox file, the
 * check that turns an access token into a caller by looking its session up in the database, token
 * extraction from the Authorization header or from the browser client's session cookies, and
 * checks on JSON and text input. authenticate verifies the token's signature and claims first and
 * takes a pooled connection only once they pass, so a malformed token costs no database round
 * trip. access_tokens_from_cookies groups chunked cookies by base name, joins each group, then
 * decodes it into its access token.
 */
#include "backend/service.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "backend/crypto.h"
#include "backend/jwt.h"
#include "support/json_write.h"
#include "support/log.h"

namespace morv::backend {

// True only when the whole line reached the file; an outbox that cannot be opened gives false too.
bool Outbox::deliver(const Mail& mail) {
  return append(mail, true);
}

// Builds the same line and opens the file under the same lock as deliver, so its cost stays close
// to a real delivery's; the result is dropped because nothing was meant to be written.
void Outbox::pass_over(const Mail& mail) {
  append(mail, false);
}

bool Outbox::append(const Mail& mail, bool write_line) {
  // The line is built before the lock is taken, so concurrent callers queue only for the open and
  // the write. Members come in a fixed order; redirect_to and text appear only when non-empty, and
  // sent_at is a bare number of Unix seconds.
  std::string line = "{";
  json::append_string_member(line, "type", mail.type);
  line += ',';
  json::append_string_member(line, "to", mail.to);
  line += ',';
  json::append_string_member(line, "subject", mail.subject);
  line += ',';
  json::append_string_member(line, "link", mail.link);
  if (!mail.redirect_to.empty()) {
    line += ',';
    json::append_string_member(line, "redirect_to", mail.redirect_to);
  }
  if (!mail.text.empty()) {
    line += ',';
    json::append_string_member(line, "text", mail.text);
  }
  line += R"(,"sent_at":)";
  line += std::to_string(now_seconds());
  line += "}\n";
  // The mutex keeps one thread's line from interleaving with another's in the file, and pass_over
  // waits on it just as deliver does.
  std::lock_guard lock(mutex_);
  // The outbox holds links that sign a user in: readable by its owner only.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // A failed open is logged and counts as an undelivered mail; nothing is retried.
  if (fd < 0) {
    log(LogLevel::error, kLogTargetBackend, "[MORV] cannot open the outbox {}", path_);
    return false;
  }
  // With write_line false the write call still runs, with a length of zero, so the pass-over path
  // keeps its cost while changing nothing. A short write counts as failure: a 120-byte line of
  // which write reports 80 gives false.
  const size_t length = write_line ? line.size() : 0;
  const bool written = ::write(fd, line.data(), length) == static_cast<ssize_t>(length);
  ::close(fd);
  return written;
}

// Wall-clock seconds since the Unix epoch, the unit of sent_at and of the token expiry check.
int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Accepts the 8-4-4-4-12 hex layout in either letter case, with hyphens exactly at offsets 8, 13,
// 18 and 23; no version or variant digit is checked. A 36-character text with its first hyphen at
// 9 fails at index 8.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::variant<Caller, AuthFailure> authenticate(Service& service, std::string_view token) {
  auto verified = verify_access_token(token, service.settings.jwt_secret, now_seconds());
  if (auto* reason = std::get_if<std::string>(&verified)) {
    return AuthFailure{"bad_jwt", "invalid JWT: unable to parse or verify signature, " + *reason};
  }
  const auto& claims = std::get<AccessClaims>(verified);
  // Malformed ids are refused before any query runs, so they report as bad_jwt rather than
  // reaching the database.
  if (claims.role != "authenticated" || !is_uuid(claims.user_id) || !is_uuid(claims.session_id)) {
    return AuthFailure{"bad_jwt", "invalid JWT: unexpected claims"};
  }
  // The session must exist, belong to the token's user and not have ended, so a token issued
  // before sign-out keeps a valid signature yet fails here.
  auto lease = service.pool.acquire();
  const auto found = lease.exec(
      "select u.email from auth.sessions s join auth.users u on u.id = s.user_id "
      "where s.id = $1 and s.user_id = $2 and s.ended_at is null",
      {claims.session_id, claims.user_id});
  // A failed query gets its own code, kept apart from a session that is simply not there.
  if (!found.ok()) return AuthFailure{"unexpected_failure", "the session could not be checked"};
  if (found.rows() != 1) {
    return AuthFailure{"session_not_found", "Session from session_id claim in JWT does not exist"};
  }
  // The email is read from the users row, not from the token, so it is the account's address as
  // stored now.
  return Caller{claims.user_id, claims.session_id, std::string(found.text(0, 0))};
}

// The scheme is matched in any case. A header that is exactly the prefix, with nothing after it,
// gives empty just like a missing header; the token is returned as sent, untrimmed.
std::string bearer_token(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (header.size() <= kPrefix.size() ||
      lower_ascii(header.substr(0, kPrefix.size())) != "bearer ") {
    return {};
  }
  return header.substr(kPrefix.size());
}

namespace {

// Only spaces are trimmed around each cookie pair, matching the "; " separator of a Cookie header.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A session cookie's base name and chunk number (-1 when unchunked), when `name` is one.
std::optional<std::pair<std::string, int>> session_cookie_part(std::string_view name) {
  // A trailing ".N" of one to three digits is taken as the chunk number and cut off before prefix
  // and suffix are checked: a name ending "-auth-token.12" gives chunk 12, while a bare "." or
  // ".1234" rejects the name. Something must sit between prefix and suffix.
  constexpr std::string_view kPrefix = "sb-";
  constexpr std::string_view kSuffix = "-auth-token";
  int chunk = -1;
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view digits = name.substr(dot + 1);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    chunk = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      chunk = chunk * 10 + (c - '0');
    }
    name = name.substr(0, dot);
  }
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  return std::pair{std::string(name), chunk};
}

// The value is percent-decoded, then base64url-decoded when it carries the "base64-" marker, then
// read as a JSON session object; any step that fails gives empty, which the caller drops as no
// token.
std::string session_access_token(std::string value) {
  value = httplib::detail::decode_url(value, false);
  constexpr std::string_view kBase64 = "base64-";
  if (value.starts_with(kBase64)) {
    auto decoded = base64url_decode(std::string_view(value).substr(kBase64.size()));
    if (!decoded) return {};
    value = std::move(*decoded);
  }
  simdjson::dom::parser parser;
  simdjson::dom::element session;
  if (!parse_json(parser, value, session)) return {};
  return string_member(session, "access_token").value_or("");
}

}  // namespace

std::vector<std::string> access_tokens_from_cookies(std::string_view cookie_header) {
  // base name -> chunk number -> value, in first-seen order of base names
  std::vector<std::pair<std::string, std::map<int, std::string>>> sessions;
  size_t start = 0;
  // The loop runs while start is at most the header's size, so a last pair with no trailing ";" is
  // still read; after it start passes the end. Pairs without "=" or whose name is no session
  // cookie are skipped.
  while (start <= cookie_header.size()) {
    size_t end = cookie_header.find(';', start);
    if (end == std::string_view::npos) end = cookie_header.size();
    const std::string_view pair = trim_spaces(cookie_header.substr(start, end - start));
    start = end + 1;
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const auto part = session_cookie_part(pair.substr(0, eq));
    if (!part) continue;
    auto it = std::find_if(sessions.begin(), sessions.end(),
                           [&](const auto& s) { return s.first == part->first; });
    // A vector keeps base names in the order first seen, which is the order the tokens come back
    // in; a repeated name and chunk overwrites the earlier value.
    if (it == sessions.end()) it = sessions.insert(sessions.end(), {part->first, {}});
    it->second[part->second] = std::string(pair.substr(eq + 1));
  }
  std::vector<std::string> tokens;
  for (const auto& [name, chunks] : sessions) {
    std::string joined;
    // An unchunked cookie wins over any chunks of the same base name.
    if (auto whole = chunks.find(-1); whole != chunks.end()) {
      joined = whole->second;
    } else {
      // Chunks count up from 0 without gaps; a gap means a partial write.
      int expected = 0;
      // std::map visits chunk numbers in ascending order, so a gap shows as a mismatch with the
      // running count: chunks 0, 1 and 3 stop at 3 and leave nothing joined, and that session
      // yields no token.
      for (const auto& [number, value] : chunks) {
        if (number != expected++) {
          joined.clear();
          break;
        }
        joined += value;
      }
    }
    // Groups that fail to decode or hold no access_token are dropped, so the result may be shorter
    // than the number of groups, or empty.
    if (auto token = session_access_token(std::move(joined)); !token.empty()) {
      tokens.push_back(std::move(token));
    }
  }
  return tokens;
}

// The charset is stated so clients read the body as UTF-8.
void send_json(httplib::Response& response, int status, std::string body) {
  response.status = status;
  response.set_content(std::move(body), "application/json; charset=utf-8");
}

namespace {

// Whether a string or a key anywhere in `element` holds a NUL, which the database would cut the
// text at.
bool holds_nul(simdjson::dom::element element) {
  using Type = simdjson::dom::element_type;
  // Numbers, booleans and null hold no text and are never reported.
  switch (element.type()) {
    case Type::STRING:
      return std::string_view(element).find('\0') != std::string_view::npos;
    case Type::ARRAY:
      for (auto item : simdjson::dom::array(element)) {
        if (holds_nul(item)) return true;
      }
      return false;
    case Type::OBJECT:
      for (auto field : simdjson::dom::object(element)) {
        if (field.key.find('\0') != std::string_view::npos || holds_nul(field.value)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

bool parse_json(simdjson::dom::parser& parser, std::string_view body, simdjson::dom::element& out) {
  // The true argument lets the parser copy the body into its own padded buffer, since the body's
  // storage carries no padding guarantee.
  if (parser.parse(body.data(), body.size(), true).get(out)) return false;
  // Only a body with an escaped or a raw NUL is walked.
  const bool may_hold_nul =
      body.find("\\u0000") != std::string_view::npos || body.find('\0') != std::string_view::npos;
  return !may_hold_nul || !holds_nul(out);
}

// A non-object element, a missing key, or a number, null or other non-string value all give
// nothing. The text is copied out because the view points into the parser's buffer, which the next
// parse reuses.
std::optional<std::string> string_member(simdjson::dom::element object, std::string_view key) {
  std::string_view value;
  if (!object.is_object() || object[key].get(value)) return std::nullopt;
  return std::string(value);
}

// Only A to Z change; every other byte, UTF-8 sequences included, passes through, independent of
// the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Letters, digits and the specials an unquoted local part may hold, in dot-separated runs.
bool plain_local_part(std::string_view local) {
  // Bounded to 64 bytes, with no dot at either end and no two in a row; quoted local parts are
  // refused.
  constexpr std::string_view kSpecials = "!#$%&'*+/=?^_`{|}~-";
  if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(local.begin(), local.end(), [&](char c) {
    return is_ascii_alnum(c) || c == '.' || kSpecials.find(c) != std::string_view::npos;
  });
}

// Two or more dot-separated labels of letters, digits and inner hyphens.
bool plain_domain(std::string_view domain) {
  // Each label is 1 to 63 characters with no hyphen at either end. "a.b" passes with two labels, a
  // single label fails, and "a..b" or a trailing dot fails on its empty label.
  int labels = 0;
  while (true) {
    const size_t dot = domain.find('.');
    const std::string_view label = domain.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '-'; })) {
      return false;
    }
    ++labels;
    if (dot == std::string_view::npos) return labels >= 2;
    domain.remove_prefix(dot + 1);
  }
}

}  // namespace

bool looks_like_email(std::string_view text) {
  // The last "@" splits the address, so any earlier "@" lands in the local part and fails there,
  // "@" not being among its specials.
  if (text.size() > 254) return false;
  const size_t at = text.rfind('@');
  return at != std::string_view::npos && plain_local_part(text.substr(0, at)) &&
         plain_domain(text.substr(at + 1));
}

// Bytes are checked one at a time, so malformed UTF-8 is not refused here; only C0 controls, DEL
// and the two-byte encodings of C1 controls count.
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace morv::backend

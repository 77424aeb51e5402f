/*
 * Shared helpers for the auth routes: they read and check requests (content type, JSON body, user
 * metadata, PKCE challenge, redirect), apply the per-client, per-address and hashing limits, and
 * answer errors with one JSON shape. start_session issues sessions: it stores a session row and
 * the hash of a refresh token tagged with an HMAC, and finish_session commits the caller's
 * transaction before answering. Mail is throttled per address by a token bucket kept in SQL:
 * mail_slot_cte and mail_slot_params go together, so that a caller's own statement takes
 * parameters from $4 on. The mail builders, deliver and the link-refusal redirects then finish the
 * flows that mail links.
 */
#include "backend/auth_common.h"

#include <algorithm>
#include <cctype>

#include "backend/crypto.h"
#include "backend/jwt.h"
#include "backend/routes.h"
#include "support/json_write.h"
#include "support/log.h"

namespace morv::backend {

namespace {

// The bound for metadata in general; sign-up with confirmation checks a smaller bound of its own
// before anything else.
constexpr size_t kMaxMetadataBytes = 8192;

// A PKCE challenge: 43 to 128 characters of the unreserved set, with a known method.
bool valid_challenge(std::string_view challenge, std::string_view method) {
  // The method is compared case-insensitively, so "S256" passes; read_challenge then stores it
  // lowered.
  const std::string lowered = lower_ascii(method);
  if (lowered != "s256" && lowered != "plain") return false;
  // For example, a 43-character challenge passes and one of 42 is refused, whatever the method.
  if (challenge.size() < 43 || challenge.size() > 128) return false;
  return std::all_of(challenge.begin(), challenge.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == '~';
  });
}

// Callers must send nothing more after this: it sets the 429 body and a Retry-After header from
// the same wait.
void send_throttled(httplib::Response& response, RateLimiter::Clock::duration wait,
                    std::string_view code, std::string_view message) {
  response.set_header("Retry-After", std::to_string(retry_after_seconds(wait)));
  send_auth_error(response, 429, code, message);
}

}  // namespace

// The code and the message each go out under two member names with the same value. extra_members
// is inserted as it stands, so it must already be one or more valid JSON members with no leading
// comma.
void send_auth_error(httplib::Response& response, int status, std::string_view code,
                     std::string_view message, std::string_view extra_members) {
  std::string body = "{";
  json::append_string_member(body, "code", code);
  body += ',';
  json::append_string_member(body, "error_code", code);
  body += ',';
  json::append_string_member(body, "msg", message);
  body += ',';
  json::append_string_member(body, "message", message);
  if (!extra_members.empty()) {
    body += ',';
    body += extra_members;
  }
  body += '}';
  send_json(response, status, std::move(body));
}

// Only the log gets the SQLSTATE and the message; the client sees a generic 500.
void send_unexpected(httplib::Response& response, const SqlError& error) {
  log(LogLevel::error, kLogTargetBackend, "[MORV] auth query failed: {} {}", error.sqlstate,
      error.message);
  send_auth_error(response, 500, "unexpected_failure", "Database error");
}

void send_username_taken(httplib::Response& response) {
  send_auth_error(response, 422, "unexpected_failure", "Database error saving new user");
}

// Returns true when it has refused and answered, so callers stop. Requests for which
// takes_json_only is false always pass.
bool refuse_unless_json(const httplib::Request& request, httplib::Response& response) {
  if (!takes_json_only(request)) return false;
  // "application/json", in any case, with or without parameters ("; charset=UTF-8").
  const std::string type = request.get_header_value("Content-Type");
  // "Application/JSON ; charset=UTF-8" becomes "Application/JSON " here, then "Application/JSON"
  // after trimming, and it matches once lowered. A missing header gives an empty type, which is
  // refused.
  std::string_view media_type = std::string_view(type).substr(0, type.find(';'));
  while (!media_type.empty() && (media_type.back() == ' ' || media_type.back() == '\t')) {
    media_type.remove_suffix(1);
  }
  if (lower_ascii(media_type) == "application/json") return false;
  send_auth_error(response, 415, "bad_json", "Content-Type must be application/json");
  return true;
}

bool read_body(const httplib::Request& request, httplib::Response& response,
               simdjson::dom::parser& parser, simdjson::dom::element& body) {
  // A body that parses but is not an object, such as an array, gets the same answer as one that
  // does not parse.
  if (!parse_json(parser, request.body, body) || !body.is_object()) {
    send_auth_error(response, 400, "bad_json", "Could not parse request body as JSON");
    return false;
  }
  return true;
}

bool read_metadata(simdjson::dom::element body, httplib::Response& response,
                   std::optional<std::string>& metadata) {
  simdjson::dom::element data;
  // An absent or null "data" is accepted and leaves metadata unset, which differs from an empty
  // object.
  if (body["data"].get(data) || data.is_null()) return true;
  if (!data.is_object()) {
    send_auth_error(response, 400, "validation_failed", "User metadata must be an object");
    return false;
  }
  // The username lands in the shared profile table, where other people may read it.
  for (std::string_view key : {"username", "full_name"}) {
    // Only string values of these two keys are checked; other keys, or non-string values, pass as
    // they are.
    if (auto name = string_member(data, key); name && has_control_character(*name)) {
      send_auth_error(response, 400, "validation_failed",
                      "User metadata names must not hold control characters");
      return false;
    }
  }
  // The size bound applies to the minified text, so whitespace in the request does not count
  // against it.
  metadata = simdjson::minify(data);
  if (metadata->size() > kMaxMetadataBytes) {
    send_auth_error(response, 400, "validation_failed", "User metadata is too large");
    return false;
  }
  return true;
}

bool read_challenge(simdjson::dom::element body, httplib::Response& response, Challenge& out) {
  out.challenge = string_member(body, "code_challenge");
  const auto method = string_member(body, "code_challenge_method");
  // Without a challenge the method is ignored, even if one was sent, and the flow has no PKCE.
  if (!out.challenge) return true;
  if (!valid_challenge(*out.challenge, method.value_or(""))) {
    send_auth_error(response, 400, "validation_failed",
                    "code_challenge must be a PKCE challenge with method s256 or plain");
    return false;
  }
  // An absent method reaches valid_challenge as an empty string and is refused there, so the
  // dereference here always has a value.
  out.method = lower_ascii(*method);
  return true;
}

bool within_request_limit(RateLimiter& limiter, const httplib::Request& request,
                          httplib::Response& response) {
  // Per-client limit keyed by the remote address alone.
  return within_account_limit(limiter, request.remote_addr, response);
}

bool within_account_limit(RateLimiter& limiter, std::string_view account,
                          httplib::Response& response) {
  // A zero wait means a token was taken; any other wait is how long until one is free.
  const auto wait = limiter.take(account);
  if (wait == RateLimiter::Clock::duration::zero()) return true;
  send_request_throttled(response, wait);
  return false;
}

void send_request_throttled(httplib::Response& response, RateLimiter::Clock::duration wait) {
  send_throttled(response, wait, "over_request_rate_limit", "Request rate limit reached");
}

namespace {

std::string email_limit_key(std::string_view address, const httplib::Request& request) {
  return lower_ascii(address) + ' ' + request.remote_addr;
}

}  // namespace

bool within_email_limit(Service& service, std::string_view address, const httplib::Request& request,
                        httplib::Response& response) {
  const auto wait = service.auth_guard.email.take(email_limit_key(address, request));
  if (wait == RateLimiter::Clock::duration::zero()) return true;
  send_throttled(response, wait, "over_email_send_rate_limit",
                 "For security purposes, you can only request this after " +
                     std::to_string(retry_after_seconds(wait)) + " seconds.");
  return false;
}

void give_back_email_limit(Service& service, std::string_view address,
                           const httplib::Request& request) {
  service.auth_guard.email.give_back(email_limit_key(address, request));
}

PasswordHasher::Place enter_hash_lane(Service& service, HashLane lane, std::string_view key,
                                      httplib::Response& response) {
  // An empty place means the lane is full; the caller gets a 429 with a one-second wait and must
  // return without answering again.
  auto place = service.auth_guard.hasher.enter(lane, key);
  if (!place) send_request_throttled(response, std::chrono::seconds(1));
  return place;
}

bool take_hash_turn(PasswordHasher::Place& place, httplib::Response& response) {
  // A place holds a spot in the lane but must still take its turn before hashing. The claims code
  // looks its claim up between enter_hash_lane and this call.
  if (place.take_turn()) return true;
  send_request_throttled(response, std::chrono::seconds(1));
  return false;
}

std::string session_record(const Service& service, const std::string& user_id,
                           const std::string& session_id, std::string_view email,
                           const std::string& refresh_token, std::string_view user_json) {
  // For example, with now at 1000 and access_token_seconds at 3600, expires_in is 3600 and
  // expires_at is 4600; the token's claims use the same two times.
  const int64_t now = now_seconds();
  const AccessClaims claims{
      user_id,         session_id, std::string(email),
      "authenticated", now,        now + service.settings.access_token_seconds};
  std::string body = "{";
  json::append_string_member(body, "access_token",
                             sign_access_token(claims, service.settings.public_url + "/auth/v1",
                                               service.settings.jwt_secret));
  body += R"(,"token_type":"bearer","expires_in":)";
  body += std::to_string(service.settings.access_token_seconds);
  body += R"(,"expires_at":)";
  body += std::to_string(claims.expires_at);
  body += ',';
  json::append_string_member(body, "refresh_token", refresh_token);
  body += R"(,"user":)";
  // user_json is inserted as it stands and must already be a JSON value.
  body += user_json;
  body += '}';
  return body;
}

namespace {

std::string refresh_token_tag(const Service& service, std::string_view session_id,
                              std::string_view secret) {
  constexpr size_t kTagBytes = 16;
  // The tag binds the secret to its session id, so a secret cannot be moved to another session
  // without the server's key.
  const std::string mac =
      hmac_sha256(service.settings.jwt_secret,
                  "refresh-session:" + std::string(session_id) + "." + std::string(secret));
  return base64url_encode(std::string_view(mac).substr(0, kTagBytes));
}

}  // namespace

std::string refresh_token_for(const Service& service, std::string_view session_id,
                              std::string_view secret) {
  // The token has the form session id, dot, secret, dot, tag.
  return std::string(session_id) + "." + std::string(secret) + "." +
         refresh_token_tag(service, session_id, secret);
}

std::optional<std::string> refresh_token_session(const Service& service, std::string_view token) {
  // The token is split at its first and last dots, so the secret may itself hold dots: "S.a.b.T"
  // gives session "S", secret "a.b" and tag "T". A token with fewer than two dots is refused.
  const size_t first = token.find('.');
  const size_t last = token.rfind('.');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  const std::string_view session_id = token.substr(0, first);
  const std::string_view secret = token.substr(first + 1, last - first - 1);
  // The tag is compared in constant time. This checks only the token's form and tag, not whether
  // the session or the token is still stored.
  if (!is_uuid(session_id) ||
      !constant_time_equal(token.substr(last + 1),
                           refresh_token_tag(service, session_id, secret))) {
    return std::nullopt;
  }
  return std::string(session_id);
}

std::variant<std::string, SqlError> start_session(Service& service, Transaction& tx,
                                                  const std::string& user_id) {
  // The session row comes first because its id is part of the refresh token. Only the token's hash
  // is stored; the token itself appears only in the returned body.
  auto session = tx.exec("insert into auth.sessions (user_id) values ($1) returning id", {user_id});
  if (!session.ok()) return session.error();
  const std::string session_id(session.text(0, 0));
  const std::string refresh_token = refresh_token_for(service, session_id, random_token());
  auto stored = tx.exec("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)",
                        {sha256_hex(refresh_token), session_id});
  if (!stored.ok()) return stored.error();
  auto signed_in =
      tx.exec("update auth.users set last_sign_in_at = now() where id = $1", {user_id});
  if (!signed_in.ok()) return signed_in.error();
  // Read back after the last_sign_in_at update, so the user JSON shows the new sign-in time.
  auto user =
      tx.exec("select email, auth.user_json(id)::text from auth.users where id = $1", {user_id});
  if (!user.ok()) return user.error();

  return session_record(service, user_id, session_id, user.text(0, 0), refresh_token,
                        user.text(0, 1));
}

void finish_session(httplib::Response& response, Transaction& tx,
                    std::variant<std::string, SqlError> session) {
  // On any error nothing is committed; the commit happens only once the whole session record has
  // been built.
  if (auto* error = std::get_if<SqlError>(&session)) return send_unexpected(response, *error);
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  send_json(response, 200, std::move(std::get<std::string>(session)));
}

namespace {

// What the pages' client library reads off the address it lands on, from the query and the
// fragment alike (where both name one, the query's is taken), and the link's own token. A
// redirect that carries one of its own would have the reader's page exchange someone else's code
// with its verifier, which the attempt spends, or take someone else's session or error for the
// link's.
constexpr std::string_view kLandingParameters[] = {"code",
                                                   "token",
                                                   "error",
                                                   "error_code",
                                                   "error_description",
                                                   "access_token",
                                                   "refresh_token",
                                                   "expires_in",
                                                   "expires_at",
                                                   "token_type",
                                                   "provider_token",
                                                   "provider_refresh_token",
                                                   "type"};

bool names_landing_parameter(std::string_view parameters) {
  while (!parameters.empty()) {
    // The last pair has no '&'; the min keeps remove_prefix within the view, and the loop ends
    // once it empties.
    const std::string_view pair = parameters.substr(0, parameters.find('&'));
    parameters.remove_prefix(std::min(parameters.size(), pair.size() + 1));
    // Decoded as the page decodes it: "%63ode" and "code" are one name there.
    const std::string name =
        httplib::detail::decode_url(std::string(pair.substr(0, pair.find('='))), true);
    if (std::find(std::begin(kLandingParameters), std::end(kLandingParameters), name) !=
        std::end(kLandingParameters)) {
      return true;
    }
  }
  return false;
}

bool carries_landing_parameter(std::string_view url) {
  const size_t hash = url.find('#');
  const std::string_view before_fragment = url.substr(0, hash);
  const size_t query = before_fragment.find('?');
  return (query != std::string_view::npos &&
          names_landing_parameter(before_fragment.substr(query + 1))) ||
         (hash != std::string_view::npos && names_landing_parameter(url.substr(hash + 1)));
}

}  // namespace

std::string allowed_redirect(const Service& service, const std::string& requested) {
  // A stored redirect is checked again where a link is opened.
  if (has_control_character(requested) || carries_landing_parameter(requested)) {
    return service.settings.site_url;
  }
  const auto origin = url_origin(requested);
  for (const auto& allowed : service.settings.redirect_origins) {
    // The origin must equal one of the configured origins exactly; a URL without an origin that
    // can be read also falls back.
    if (origin && *origin == allowed) return requested;
  }
  return service.settings.site_url;
}

bool read_redirect(const Service& service, const httplib::Request& request,
                   httplib::Response& response, std::string& redirect_to) {
  const std::string requested = request.get_param_value("redirect_to");
  // These two checks refuse with a 400, while an origin that is not allowed is quietly replaced by
  // the site URL.
  if (has_control_character(requested)) {
    send_auth_error(response, 400, "validation_failed",
                    "redirect_to must not hold line breaks or other control characters");
    return false;
  }
  if (carries_landing_parameter(requested)) {
    send_auth_error(response, 400, "validation_failed",
                    "redirect_to must not carry a code, token, error or session parameter of its "
                    "own, in its query or its fragment");
    return false;
  }
  redirect_to = allowed_redirect(service, requested);
  return true;
}

std::string mail_slot_cte() {
  // A token bucket per address: the allowance refills continuously, a mail takes one.
  const std::string level =
      "least($2::float8, m.tokens + extract(epoch from now() - m.updated_at) * $3::float8)";
  // $1 is the address, $2 the burst and $3 the refill per second. A new address starts at burst
  // minus one. mail_slot holds a row only when a mail was taken; otherwise the row is untouched,
  // so updated_at stays and the refill keeps counting. For example, with a burst of 3 and a refill
  // of 1/3600, tokens at 0.5 updated 1800 s ago reach a level of 1.0, and the mail is taken,
  // leaving 0.
  return "with mail_slot as (insert into auth.mailboxes as m (email, tokens) "
         "values ($1, $2::float8 - 1) on conflict (email) do update set tokens = " +
         level + " - 1, updated_at = now() where " + level + " >= 1 returning 1)";
}

SqlParams mail_slot_params(const Service& service, const std::string& address) {
  // Off: an allowance that is never spent.
  const RateLimit& bound = service.settings.mailbox_limit;
  // With a burst of zero or less, both values become 1e9, so every level is at least one.
  const bool off = bound.burst <= 0;
  // Shortest exact text: a refill of one a week is below to_string's six decimals.
  return {address, fmt::format("{}", off ? 1e9 : bound.burst),
          fmt::format("{}", off ? 1e9 : bound.per_second)};
}

SqlResult sweep_mailboxes(const Service& service, Lease& lease) {
  // The address is unused; only the burst and refill are taken, renumbered as $1 and $2.
  const SqlParams bound = mail_slot_params(service, "");
  // A bucket that has refilled to the burst acts like a missing row, since a fresh insert also
  // starts at burst minus one, so deleting it changes no later answer.
  return lease.exec(
      "delete from auth.mailboxes where "
      "tokens + extract(epoch from now() - updated_at) * $2::float8 >= $1::float8",
      {bound[1], bound[2]});
}

namespace {

std::string verify_link(const Service& service, std::string_view kind, const std::string& token,
                        const std::string& redirect_to) {
  // Only redirect_to is encoded; the token and kind are appended as they stand.
  return service.settings.public_url + "/auth/v1/verify?token=" + token +
         "&type=" + std::string(kind) +
         "&redirect_to=" + httplib::detail::encode_query_param(redirect_to);
}

}  // namespace

// Anyone may type any address into a form, so the reader of each of these may not be who asked.
Mail reset_mail(const Service& service, const std::string& email, const std::string& token,
                const std::string& redirect_to) {
  // The text names an hour, but the link lasts only as long as the caller set when storing the
  // token's hash.
  return Mail{"recovery",
              email,
              "Reset Your Password",
              verify_link(service, "recovery", token, redirect_to),
              redirect_to,
              "Someone asked to reset the password of the account of this e-mail address. "
              "Follow the link within an hour to choose a new one. If you did not ask, ignore "
              "this e-mail: your password stays as it is."};
}

Mail confirmation_mail(const Service& service, const std::string& email, const std::string& token,
                       const std::string& redirect_to, std::string_view username,
                       std::string_view made_at) {
  // The sign-up passes an empty username when its claim's metadata has none, which gives the first
  // wording. A username here has passed read_metadata's control-character check when it came
  // through that path.
  const std::string holds = username.empty()
                                ? "without a username"
                                : "with the username \"" + std::string(username) + "\"";
  return Mail{"signup",
              email,
              "Confirm Your Signup",
              verify_link(service, "signup", token, redirect_to),
              redirect_to,
              "Someone signed up with this e-mail address " + holds + " at " +
                  std::string(made_at) +
                  ". If that was you, follow the link to confirm the sign-up and sign in with the "
                  "password it was made with. If you did not sign up, ignore this e-mail: no "
                  "account is made from it unless the link is opened."};
}

Mail account_exists_mail(const Service& service, const std::string& email,
                         const std::string& reset_token, const std::string& redirect_to) {
  // Sent in place of a confirmation to an address that already has an account; its link is a
  // recovery link, so the owner can use it.
  return Mail{"recovery",
              email,
              "Someone Signed Up With Your Address",
              verify_link(service, "recovery", reset_token, redirect_to),
              redirect_to,
              "Someone tried to sign up with this e-mail address, which already has an account: "
              "nothing was changed. If it was you, sign in with your password, or follow the "
              "link within an hour to choose a new one. If not, ignore this e-mail."};
}

SqlResult count_mail_request(Transaction& tx, std::string_view kind, bool mailed) {
  // Only kinds that already have a row are counted; for any other kind the update changes nothing
  // and still succeeds.
  return tx.exec(
      "update auth.mail_requests set requests = requests + 1, mailed = mailed + $2::int "
      "where kind = $1",
      {std::string(kind), mailed ? "1" : "0"});
}

bool deliver(Service& service, std::string_view kind, const Mail& mail, bool mailed,
             httplib::Response& response) {
  // Mail beyond the address's allowance is handed to pass_over instead, and the request answers as
  // if it had been sent.
  if (!mailed) {
    service.outbox.pass_over(mail);
    return true;
  }
  if (!service.outbox.deliver(mail)) {
    // Any kind other than "signup" is reported as a recovery mail.
    send_auth_error(
        response, 500, "unexpected_failure",
        kind == "signup" ? "Error sending confirmation email" : "Error sending recovery email");
    return false;
  }
  log(LogLevel::info, kLogTargetBackend, "[MORV] {} e-mail written to the outbox", mail.type);
  return true;
}

void send_link_refused(const Service& service, httplib::Response& response,
                       std::string_view error_code, std::string_view description) {
  // Refusals go to the site URL, not the link's stored redirect, with the error in the fragment.
  std::string target = service.settings.site_url +
                       "#error=access_denied&error_code=" + std::string(error_code) +
                       "&error_description=";
  for (const char c : description) {
    // Characters are encoded one at a time, with spaces as '+': "Email link" becomes "Email+link".
    target += c == ' ' ? "+" : httplib::detail::encode_query_param(std::string(1, c));
  }
  // 303 makes the browser follow with a GET.
  response.set_redirect(target, 303);
}

void send_link_expired(const Service& service, httplib::Response& response) {
  // open_claim sends this when no unexpired claim matches the token's hash, so an unknown link and
  // an expired one look the same.
  send_link_refused(service, response, "otp_expired", "Email link is invalid or has expired");
}

}  // namespace morv::backend

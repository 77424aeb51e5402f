#include <algorithm>
#include <cctype>
#include <string>

#include "backend/crypto.h"
#include "backend/jwt.h"
#include "backend/routes.h"
#include "support/json_write.h"
#include "support/log.h"

namespace morv::backend {

namespace {

constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 72;
constexpr size_t kMaxMetadataBytes = 8192;
constexpr int kRecoveryLinkSeconds = 3600;

// `extra_members`, when given, is further JSON members written after the message.
void send_auth_error(httplib::Response& response, int status, std::string_view code,
                     std::string_view message, std::string_view extra_members = {}) {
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

void send_unexpected(httplib::Response& response, const SqlError& error) {
  log(LogLevel::error, kLogTargetBackend, "[MORV] auth query failed: {} {}", error.sqlstate,
      error.message);
  send_auth_error(response, 500, "unexpected_failure", "Database error");
}

std::optional<std::string> password_problem(std::string_view password) {
  if (password.size() < kMinPasswordLength) {
    return "Password should be at least " + std::to_string(kMinPasswordLength) + " characters.";
  }
  if (password.size() > kMaxPasswordLength) {
    return "Password should be at most " + std::to_string(kMaxPasswordLength) + " characters.";
  }
  return std::nullopt;
}

// A PKCE challenge: 43 to 128 characters of the unreserved set, with a known method.
bool valid_challenge(std::string_view challenge, std::string_view method) {
  const std::string lowered = lower_ascii(method);
  if (lowered != "s256" && lowered != "plain") return false;
  if (challenge.size() < 43 || challenge.size() > 128) return false;
  return std::all_of(challenge.begin(), challenge.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
           c == '~';
  });
}

void send_weak_password(httplib::Response& response, const std::string& message) {
  send_auth_error(response, 422, "weak_password", message,
                  R"("weak_password":{"reasons":["length"]})");
}

// The session as the client library stores it: a fresh access token, the refresh token and
// the user.
std::string session_record(const Service& service, const std::string& user_id,
                           const std::string& session_id, std::string_view email,
                           const std::string& refresh_token, std::string_view user_json) {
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
  body += user_json;
  body += '}';
  return body;
}

// Starts a session for the user inside `tx` and answers the session record, or the error.
std::variant<std::string, SqlError> start_session(Service& service, Transaction& tx,
                                                  const std::string& user_id) {
  auto session = tx.exec("insert into auth.sessions (user_id) values ($1) returning id", {user_id});
  if (!session.ok()) return session.error();
  const std::string session_id(session.text(0, 0));
  const std::string refresh_token = random_token();
  auto stored = tx.exec("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)",
                        {sha256_hex(refresh_token), session_id});
  if (!stored.ok()) return stored.error();
  auto signed_in =
      tx.exec("update auth.users set last_sign_in_at = now() where id = $1", {user_id});
  if (!signed_in.ok()) return signed_in.error();
  auto user =
      tx.exec("select email, auth.user_json(id)::text from auth.users where id = $1", {user_id});
  if (!user.ok()) return user.error();

  return session_record(service, user_id, session_id, user.text(0, 0), refresh_token,
                        user.text(0, 1));
}

// Commits `tx` and answers the session, or answers the failure.
void finish_session(httplib::Response& response, Transaction& tx,
                    std::variant<std::string, SqlError> session) {
  if (auto* error = std::get_if<SqlError>(&session)) return send_unexpected(response, *error);
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  send_json(response, 200, std::move(std::get<std::string>(session)));
}

bool read_body(const httplib::Request& request, httplib::Response& response,
               simdjson::dom::parser& parser, simdjson::dom::element& body) {
  if (!parse_json(parser, request.body, body) || !body.is_object()) {
    send_auth_error(response, 400, "bad_json", "Could not parse request body as JSON");
    return false;
  }
  return true;
}

void sign_up(Service& service, const httplib::Request& request, httplib::Response& response) {
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_body(request, response, parser, body)) return;
  const auto email = string_member(body, "email");
  const auto password = string_member(body, "password");
  if (!email || !looks_like_email(*email)) {
    return send_auth_error(response, 400, "validation_failed",
                           "Unable to validate email address: invalid format");
  }
  if (!password) {
    return send_auth_error(response, 422, "validation_failed", "Signup requires a valid password");
  }
  if (auto problem = password_problem(*password)) return send_weak_password(response, *problem);
  std::string metadata = "{}";
  simdjson::dom::element data;
  if (!body["data"].get(data) && !data.is_null()) {
    if (!data.is_object()) {
      return send_auth_error(response, 400, "validation_failed", "User metadata must be an object");
    }
    metadata = simdjson::minify(data);
    if (metadata.size() > kMaxMetadataBytes) {
      return send_auth_error(response, 400, "validation_failed", "User metadata is too large");
    }
  }

  const std::string password_hash = hash_password(*password);
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  // Addresses are confirmed at once: the local service sends no confirmation e-mail.
  auto created = tx.exec(
      "insert into auth.users (email, password_hash, user_metadata, email_confirmed_at) "
      "values ($1, $2, $3::jsonb, now()) returning id",
      {lower_ascii(*email), password_hash, metadata});
  if (!created.ok()) {
    const SqlError& error = created.error();
    if (error.sqlstate == "23505" && error.constraint == "users_email_key") {
      return send_auth_error(response, 422, "user_already_exists", "User already registered");
    }
    if (error.sqlstate == "23505") {
      // The profile row of the new account could not be made (its username is taken).
      return send_auth_error(response, 422, "unexpected_failure", "Database error saving new user");
    }
    return send_unexpected(response, error);
  }
  finish_session(response, tx, start_session(service, tx, std::string(created.text(0, 0))));
}

void password_grant(Service& service, const httplib::Request& request,
                    httplib::Response& response) {
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_body(request, response, parser, body)) return;
  const auto email = string_member(body, "email");
  const auto password = string_member(body, "password");
  if (!email || !password) {
    return send_auth_error(response, 400, "validation_failed", "missing email or phone");
  }
  auto lease = service.pool.acquire();
  auto found = lease.exec("select id, password_hash from auth.users where email = $1",
                          {lower_ascii(*email)});
  if (!found.ok()) return send_unexpected(response, found.error());
  // An unknown address costs one key derivation too, so timing does not tell it apart.
  static const std::string kDecoy = hash_password(random_token());
  const bool known = found.rows() == 1;
  const bool matches =
      verify_password(*password, known ? std::string(found.text(0, 1)) : kDecoy) && known;
  if (!matches) {
    return send_auth_error(response, 400, "invalid_credentials", "Invalid login credentials");
  }
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  finish_session(response, tx, start_session(service, tx, std::string(found.text(0, 0))));
}

void refresh_grant(Service& service, const httplib::Request& request, httplib::Response& response) {
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_body(request, response, parser, body)) return;
  const auto refresh_token = string_member(body, "refresh_token");
  if (!refresh_token || refresh_token->empty()) {
    return send_auth_error(response, 400, "validation_failed", "Refresh Token is missing");
  }
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  auto token = tx.exec(
      "select r.revoked, s.id, s.user_id, s.ended_at is null from auth.refresh_tokens r "
      "join auth.sessions s on s.id = r.session_id where r.token_hash = $1 for update of r",
      {sha256_hex(*refresh_token)});
  if (!token.ok()) return send_unexpected(response, token.error());
  if (token.rows() != 1 || token.text(0, 3) != "t") {
    return send_auth_error(response, 400, "refresh_token_not_found",
                           "Invalid Refresh Token: Refresh Token Not Found");
  }
  const std::string session_id(token.text(0, 1));
  const std::string user_id(token.text(0, 2));
  if (token.text(0, 0) == "t") {
    // A used token presented again may have been stolen: end the whole session.
    tx.exec("update auth.sessions set ended_at = now() where id = $1", {session_id});
    tx.commit();
    return send_auth_error(response, 400, "refresh_token_already_used",
                           "Invalid Refresh Token: Already Used");
  }
  auto revoked = tx.exec("update auth.refresh_tokens set revoked = true where token_hash = $1",
                         {sha256_hex(*refresh_token)});
  if (!revoked.ok()) return send_unexpected(response, revoked.error());
  const std::string next = random_token();
  auto stored = tx.exec("insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)",
                        {sha256_hex(next), session_id});
  if (!stored.ok()) return send_unexpected(response, stored.error());
  auto user =
      tx.exec("select email, auth.user_json(id)::text from auth.users where id = $1", {user_id});
  if (!user.ok()) return send_unexpected(response, user.error());
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  send_json(response, 200,
            session_record(service, user_id, session_id, user.text(0, 0), next, user.text(0, 1)));
}

// The one-time code of a recovery link, exchanged with the verifier of its challenge.
void code_grant(Service& service, const httplib::Request& request, httplib::Response& response) {
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_body(request, response, parser, body)) return;
  const auto code = string_member(body, "auth_code");
  const auto verifier = string_member(body, "code_verifier");
  if (!code || !verifier || code->empty() || verifier->empty()) {
    return send_auth_error(response, 400, "validation_failed",
                           "invalid request: both auth code and code verifier should be non-empty");
  }
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  auto used = tx.exec(
      "update auth.flow_codes set used_at = now() where code_hash = $1 and used_at is null "
      "and expires_at > now() returning user_id, code_challenge, code_challenge_method",
      {sha256_hex(*code)});
  if (!used.ok()) return send_unexpected(response, used.error());
  if (used.rows() != 1) {
    return send_auth_error(response, 404, "flow_state_not_found",
                           "invalid flow state, no valid flow state found");
  }
  const std::string_view challenge = used.text(0, 1);
  const std::string presented =
      used.text(0, 2) == "s256" ? base64url_encode(sha256(*verifier)) : *verifier;
  if (!constant_time_equal(presented, challenge)) {
    tx.commit();  // the code is spent either way
    return send_auth_error(response, 403, "bad_code_verifier",
                           "code challenge does not match previously saved code verifier");
  }
  finish_session(response, tx, start_session(service, tx, std::string(used.text(0, 0))));
}

// The caller of a request that needs a signed-in user; answers the refusal otherwise.
std::optional<Caller> require_caller(Service& service, const httplib::Request& request,
                                     httplib::Response& response) {
  const std::string token = bearer_token(request);
  if (token.empty() || token == service.settings.anon_key) {
    send_auth_error(response, 401, "no_authorization",
                    "This endpoint requires a valid Bearer token");
    return std::nullopt;
  }
  auto caller = authenticate(service, token);
  if (auto* failure = std::get_if<AuthFailure>(&caller)) {
    send_auth_error(response, failure->code == "unexpected_failure" ? 503 : 403, failure->code,
                    failure->message);
    return std::nullopt;
  }
  return std::get<Caller>(std::move(caller));
}

void get_user(Service& service, const httplib::Request& request, httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  auto lease = service.pool.acquire();
  auto user = lease.exec("select auth.user_json($1)::text", {caller->user_id});
  if (!user.ok()) return send_unexpected(response, user.error());
  send_json(response, 200, std::string(user.text(0, 0)));
}

void update_user(Service& service, const httplib::Request& request, httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_body(request, response, parser, body)) return;
  for (std::string_view key : {"email", "phone"}) {
    if (string_member(body, key)) {
      return send_auth_error(response, 422, "validation_failed",
                             "Changing the e-mail address or phone number is not supported");
    }
  }
  std::optional<std::string> metadata;
  simdjson::dom::element data;
  if (!body["data"].get(data) && !data.is_null()) {
    if (!data.is_object()) {
      return send_auth_error(response, 400, "validation_failed", "User metadata must be an object");
    }
    metadata = simdjson::minify(data);
    if (metadata->size() > kMaxMetadataBytes) {
      return send_auth_error(response, 400, "validation_failed", "User metadata is too large");
    }
  }
  const auto password = string_member(body, "password");
  std::optional<std::string> password_hash;
  auto lease = service.pool.acquire();
  if (password) {
    if (auto problem = password_problem(*password)) return send_weak_password(response, *problem);
    auto current =
        lease.exec("select password_hash from auth.users where id = $1", {caller->user_id});
    if (!current.ok()) return send_unexpected(response, current.error());
    if (current.rows() == 1 && verify_password(*password, current.text(0, 0))) {
      return send_auth_error(response, 422, "same_password",
                             "New password should be different from the old password.");
    }
    password_hash = hash_password(*password);
  }
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  auto updated = tx.exec(
      "update auth.users set password_hash = coalesce($2, password_hash), "
      "user_metadata = user_metadata || coalesce($3::jsonb, '{}'::jsonb), updated_at = now() "
      "where id = $1 returning auth.user_json(id)::text",
      {caller->user_id, password_hash, metadata});
  if (!updated.ok()) return send_unexpected(response, updated.error());
  if (password_hash) {
    // Whoever held the old password may hold another session: a new password ends them all but
    // the one that set it.
    auto ended = tx.exec(
        "update auth.sessions set ended_at = now() "
        "where user_id = $1 and id <> $2 and ended_at is null",
        {caller->user_id, caller->session_id});
    if (!ended.ok()) return send_unexpected(response, ended.error());
  }
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  send_json(response, 200, std::string(updated.text(0, 0)));
}

void sign_out(Service& service, const httplib::Request& request, httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  const std::string scope =
      request.has_param("scope") ? request.get_param_value("scope") : "global";
  std::string sql;
  if (scope == "global") {
    sql = "update auth.sessions set ended_at = now() where user_id = $1 and ended_at is null";
  } else if (scope == "local") {
    sql = "update auth.sessions set ended_at = now() where user_id = $1 and id = $2";
  } else if (scope == "others") {
    sql =
        "update auth.sessions set ended_at = now() "
        "where user_id = $1 and id <> $2 and ended_at is null";
  } else {
    return send_auth_error(response, 400, "validation_failed",
                           "scope must be one of global, local, others");
  }
  auto lease = service.pool.acquire();
  SqlParams params{caller->user_id};
  if (scope != "global") params.push_back(caller->session_id);
  auto ended = lease.exec(sql, params);
  if (!ended.ok()) return send_unexpected(response, ended.error());
  response.status = 204;
}

// The address an e-mail link sends the user on to: the requested one when its origin is
// allowed, the public URL otherwise.
std::string allowed_redirect(const Service& service, const std::string& requested) {
  const auto origin = url_origin(requested);
  for (const auto& allowed : service.settings.redirect_origins) {
    if (origin && *origin == allowed) return requested;
  }
  return service.settings.public_url;
}

void recover(Service& service, const httplib::Request& request, httplib::Response& response) {
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_body(request, response, parser, body)) return;
  const auto email = string_member(body, "email");
  if (!email || !looks_like_email(*email)) {
    return send_auth_error(response, 400, "validation_failed",
                           "Unable to validate email address: invalid format");
  }
  const std::string redirect_to = allowed_redirect(service, request.get_param_value("redirect_to"));
  const auto challenge = string_member(body, "code_challenge");
  const auto method = string_member(body, "code_challenge_method");
  if (challenge && !valid_challenge(*challenge, method.value_or(""))) {
    return send_auth_error(response, 400, "validation_failed",
                           "code_challenge must be a PKCE challenge with method s256 or plain");
  }
  auto lease = service.pool.acquire();
  auto user =
      lease.exec("select id, email from auth.users where email = $1", {lower_ascii(*email)});
  if (!user.ok()) return send_unexpected(response, user.error());
  // The answer is the same whether or not the address has an account.
  if (user.rows() == 1) {
    const std::string token = random_token();
    auto stored = lease.exec(
        "insert into auth.recovery_tokens (token_hash, user_id, redirect_to, expires_at, "
        "code_challenge, code_challenge_method) "
        "values ($1, $2, $3, now() + make_interval(secs => $4), $5, $6)",
        {sha256_hex(token), std::string(user.text(0, 0)), redirect_to,
         std::to_string(kRecoveryLinkSeconds), challenge,
         challenge ? std::optional(lower_ascii(*method)) : std::nullopt});
    if (!stored.ok()) return send_unexpected(response, stored.error());
    const std::string link =
        service.settings.public_url + "/auth/v1/verify?token=" + token +
        "&type=recovery&redirect_to=" + httplib::detail::encode_query_param(redirect_to);
    const Mail mail{"recovery", std::string(user.text(0, 1)), "Reset Your Password", link,
                    redirect_to};
    if (!service.outbox.deliver(mail)) {
      return send_auth_error(response, 500, "unexpected_failure", "Error sending recovery email");
    }
    log(LogLevel::info, kLogTargetBackend, "[MORV] recovery e-mail written to the outbox");
  }
  send_json(response, 200, "{}");
}

// The link of a recovery e-mail: signs the user in once and sends them on with the session in
// the address fragment.
void verify(Service& service, const httplib::Request& request, httplib::Response& response) {
  const std::string token = request.get_param_value("token");
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  auto used = tx.exec(
      "update auth.recovery_tokens set used_at = now() where token_hash = $1 "
      "and used_at is null and expires_at > now() "
      "returning user_id, redirect_to, code_challenge, code_challenge_method",
      {sha256_hex(token)});
  if (!used.ok()) return send_unexpected(response, used.error());
  if (request.get_param_value("type") != "recovery" || used.rows() != 1) {
    response.set_redirect(service.settings.public_url +
                              "/#error=access_denied&error_code=otp_expired&error_description="
                              "Email+link+is+invalid+or+has+expired",
                          303);
    return;
  }
  const std::string redirect_to = allowed_redirect(service, std::string(used.text(0, 1)));
  if (!used.is_null(0, 2)) {
    // The client that asked started a PKCE flow: it gets a one-time code for its verifier.
    const std::string code = random_token();
    auto stored = tx.exec(
        "insert into auth.flow_codes (code_hash, user_id, code_challenge, code_challenge_method, "
        "expires_at) values ($1, $2, $3, $4, now() + interval '5 minutes')",
        {sha256_hex(code), std::string(used.text(0, 0)), std::string(used.text(0, 2)),
         std::string(used.text(0, 3))});
    if (!stored.ok()) return send_unexpected(response, stored.error());
    if (auto committed = tx.commit(); !committed.ok()) {
      return send_unexpected(response, committed.error());
    }
    std::string target = redirect_to.substr(0, redirect_to.find('#'));
    target += (target.find('?') == std::string::npos ? "?code=" : "&code=") + code;
    response.set_redirect(target, 303);
    return;
  }
  auto session = start_session(service, tx, std::string(used.text(0, 0)));
  if (auto* error = std::get_if<SqlError>(&session)) return send_unexpected(response, *error);
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  simdjson::dom::parser parser;
  simdjson::dom::element fields;
  if (!parse_json(parser, std::get<std::string>(session), fields)) {
    return send_auth_error(response, 500, "unexpected_failure", "Session could not be made");
  }
  std::string fragment = "#access_token=" + string_member(fields, "access_token").value_or("");
  fragment += "&expires_in=" + std::to_string(service.settings.access_token_seconds);
  fragment += "&refresh_token=" + string_member(fields, "refresh_token").value_or("");
  fragment += "&token_type=bearer&type=recovery";
  response.set_redirect(redirect_to + fragment, 303);
}

}  // namespace

void register_auth_routes(httplib::Server& server, Service& service) {
  server.Post("/auth/v1/signup", [&service](const httplib::Request& q, httplib::Response& r) {
    sign_up(service, q, r);
  });
  server.Post("/auth/v1/token", [&service](const httplib::Request& q, httplib::Response& r) {
    const std::string grant = q.get_param_value("grant_type");
    if (grant == "password") return password_grant(service, q, r);
    if (grant == "refresh_token") return refresh_grant(service, q, r);
    if (grant == "pkce") return code_grant(service, q, r);
    send_auth_error(r, 400, "validation_failed", "unsupported_grant_type");
  });
  server.Get("/auth/v1/user", [&service](const httplib::Request& q, httplib::Response& r) {
    get_user(service, q, r);
  });
  server.Put("/auth/v1/user", [&service](const httplib::Request& q, httplib::Response& r) {
    update_user(service, q, r);
  });
  server.Post("/auth/v1/logout", [&service](const httplib::Request& q, httplib::Response& r) {
    sign_out(service, q, r);
  });
  server.Post("/auth/v1/recover", [&service](const httplib::Request& q, httplib::Response& r) {
    recover(service, q, r);
  });
  server.Get("/auth/v1/verify", [&service](const httplib::Request& q, httplib::Response& r) {
    verify(service, q, r);
  });
  server.Get("/auth/v1/health", [](const httplib::Request&, httplib::Response& r) {
    send_json(r, 200, R"({"name":"morv-backend","description":"local authentication service"})");
  });
}

}  // namespace morv::backend

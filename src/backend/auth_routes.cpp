#include <algorithm>
#include <iterator>

#include "backend/auth_common.h"
#include "backend/crypto.h"
#include "backend/routes.h"
#include "support/log.h"

namespace morv::backend {

namespace {

constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 72;

std::optional<std::string> password_problem(std::string_view password) {
  if (password.size() < kMinPasswordLength) {
    return "Password should be at least " + std::to_string(kMinPasswordLength) + " characters.";
  }
  if (password.size() > kMaxPasswordLength) {
    return "Password should be at most " + std::to_string(kMaxPasswordLength) + " characters.";
  }
  return std::nullopt;
}

void send_weak_password(httplib::Response& response, const std::string& message) {
  send_auth_error(response, 422, "weak_password", message,
                  R"("weak_password":{"reasons":["length"]})");
}

void sign_up(Service& service, const httplib::Request& request, httplib::Response& response) {
  if (!within_request_limit(service.auth_guard.sign_in, request, response)) return;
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
  std::optional<std::string> metadata;
  if (!read_metadata(body, response, metadata)) return;
  Challenge challenge;
  if (!read_challenge(body, response, challenge)) return;
  // Nobody can tell who opens a mailed link, so a claim makes its account only for the flow that
  // made it: a plain link would give the account to whoever signed up, with that password.
  if (service.settings.email_confirmation && !challenge.challenge) {
    return send_auth_error(response, 400, "validation_failed",
                           "A PKCE code challenge is required while e-mail confirmation is on");
  }
  std::string redirect_to;
  if (!read_redirect(service, request, response, redirect_to)) return;
  const std::string address = lower_ascii(*email);
  if (service.settings.email_confirmation) {
    return sign_up_with_confirmation(
        service, request, response,
        {address, *password, metadata.value_or("{}"), std::move(challenge), redirect_to});
  }

  auto place = enter_hash_lane(service, HashLane::other, request.remote_addr, response);
  if (!place || !take_hash_turn(place, response)) return;
  const std::string password_hash = service.auth_guard.hasher.hash(*password);
  place = {};
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  auto created = tx.exec(
      "insert into auth.users (email, password_hash, user_metadata, email_confirmed_at) "
      "values ($1, $2, $3::jsonb, now()) on conflict (email) do nothing returning id",
      {address, password_hash, metadata.value_or("{}")});
  if (!created.ok()) {
    // 23505: the profile row of the new account could not be made (its username is taken).
    if (created.error().sqlstate == "23505") return send_username_taken(response);
    return send_unexpected(response, created.error());
  }
  if (created.rows() == 0) {
    return send_auth_error(response, 422, "user_already_exists", "User already registered");
  }
  finish_session(response, tx, start_session(service, tx, std::string(created.text(0, 0))));
}

void password_grant(Service& service, const httplib::Request& request,
                    httplib::Response& response) {
  if (!within_request_limit(service.auth_guard.sign_in, request, response)) return;
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_body(request, response, parser, body)) return;
  const auto email = string_member(body, "email");
  const auto password = string_member(body, "password");
  if (!email || !password) {
    return send_auth_error(response, 400, "validation_failed", "missing email or phone");
  }
  // No account has an address that is not one, so it needs no check, and no limiter keeps it.
  if (!looks_like_email(*email)) {
    return send_auth_error(response, 400, "invalid_credentials", "Invalid login credentials");
  }
  const std::string address = lower_ascii(*email);
  SignInThrottle& throttle = service.auth_guard.account_sign_in;
  const bool known = throttle.knows(address, request.remote_addr);
  const auto admission = throttle.admit(address, request.remote_addr);
  if (!admission.admitted) return send_request_throttled(response, admission.wait);
  // Refused alike whether or not the address has an account; a request that got no turn spent
  // nothing.
  auto place = known ? enter_hash_lane(service, HashLane::own, address, response)
                     : enter_hash_lane(service, HashLane::other, request.remote_addr, response);
  if (!place) return throttle.refund(admission, address, request.remote_addr);
  std::string user_id;
  std::optional<std::string> account_hash;
  std::optional<std::string> claim_hash;
  {
    auto lease = service.pool.acquire();
    // The account, and the newest claim from this client, else of the address: a sign-up stores
    // one whether or not the address has an account, and its password tells a sign-in to
    // confirm first.
    auto found = lease.exec(
        "select id, password_hash from auth.users where email = $1 union all "
        "select null, password_hash from auth.newest_claim($1, $2)",
        {address, request.remote_addr});
    if (!found.ok()) return send_unexpected(response, found.error());
    for (int row = 0; row < found.rows(); ++row) {
      if (found.is_null(row, 0)) {
        claim_hash = std::string(found.text(row, 1));
      } else {
        user_id = found.text(row, 0);
        account_hash = std::string(found.text(row, 1));
      }
    }
  }
  if (!take_hash_turn(place, response)) {
    return throttle.refund(admission, address, request.remote_addr);
  }
  // As many key derivations whether or not the address has an account (one, and one more for a
  // claim), so timing does not tell them apart either.
  PasswordHasher& hasher = service.auth_guard.hasher;
  bool account_matches = false;
  if (account_hash && !account_hash->empty()) {
    account_matches = hasher.verify(*password, *account_hash);
  } else {
    hasher.verify_decoy(*password);
  }
  const bool claim_matches = claim_hash && hasher.verify(*password, *claim_hash);
  place = {};
  if (!account_matches && !claim_matches) {
    return send_auth_error(response, 400, "invalid_credentials", "Invalid login credentials");
  }
  throttle.refund(admission, address, request.remote_addr);
  if (!account_matches) {
    return send_auth_error(response, 400, "email_not_confirmed", "Email not confirmed");
  }
  throttle.remember(address, request.remote_addr);
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  finish_session(response, tx, start_session(service, tx, user_id));
}

// A rotated token's successor is derived from it, so that a repeat shortly after the rotation
// can be answered with the same successor without keeping any token readable.
std::string successor_token(const Service& service, std::string_view session_id,
                            std::string_view token) {
  return refresh_token_for(
      service, session_id,
      base64url_encode(hmac_sha256(service.settings.jwt_secret, "refresh:" + std::string(token))));
}

// A spent token whose reuse interval has passed, in the statements that delete them; $1 is the
// interval's seconds.
constexpr std::string_view kSpentPastReuse =
    "revoked and coalesce(revoked_at, created_at) < now() - make_interval(secs => $1)";

void send_refresh_token_not_found(httplib::Response& response) {
  send_auth_error(response, 400, "refresh_token_not_found",
                  "Invalid Refresh Token: Refresh Token Not Found");
}

// A token no longer stored: made up, or spent and deleted since. A spent one presented again may
// have been stolen, so its session ends, as it would for one still stored.
void refuse_unknown_token(Service& service, Transaction& tx, std::string_view token,
                          httplib::Response& response) {
  const auto session_id = refresh_token_session(service, token);
  if (!session_id) return send_refresh_token_not_found(response);
  auto ended =
      tx.exec("update auth.sessions set ended_at = now() where id = $1 and ended_at is null",
              {*session_id});
  if (!ended.ok()) return send_unexpected(response, ended.error());
  if (ended.affected() == 0) return send_refresh_token_not_found(response);
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  send_auth_error(response, 400, "refresh_token_already_used",
                  "Invalid Refresh Token: Already Used");
}

// Refreshes are limited per client before anything is read, and per session, whatever its
// clients, once the token has named it: a page refreshes about once an hour, and its tabs at
// once within the reuse interval.
void refresh_grant(Service& service, const httplib::Request& request, httplib::Response& response) {
  if (!within_request_limit(service.refresh_clients, request, response)) return;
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
  const std::string reuse_seconds = std::to_string(service.settings.refresh_reuse_seconds);
  // Two refreshes of one token at once: the second waits here for the first to commit.
  auto token = tx.exec(
      "select r.revoked, s.id, s.user_id, s.ended_at is null, "
      "r.revoked_at > now() - make_interval(secs => $2) from auth.refresh_tokens r "
      "join auth.sessions s on s.id = r.session_id where r.token_hash = $1 for update of r",
      {sha256_hex(*refresh_token), reuse_seconds});
  if (!token.ok()) return send_unexpected(response, token.error());
  if (token.rows() != 1) return refuse_unknown_token(service, tx, *refresh_token, response);
  if (token.text(0, 3) != "t") return send_refresh_token_not_found(response);
  const std::string session_id(token.text(0, 1));
  const std::string user_id(token.text(0, 2));
  if (!within_account_limit(service.refresh_sessions, session_id, response)) return;
  const std::string next = successor_token(service, session_id, *refresh_token);
  if (token.text(0, 0) == "t") {
    // Within the reuse interval, while the successor is the session's current token, a repeat
    // (another tab refreshing at the same moment) gets the same successor.
    auto successor = tx.exec(
        "select 1 from auth.refresh_tokens where token_hash = $1 and session_id = $2 "
        "and not revoked",
        {sha256_hex(next), session_id});
    if (!successor.ok()) return send_unexpected(response, successor.error());
    if (token.text(0, 4) != "t" || successor.rows() != 1) {
      // A used token presented again may have been stolen: end the whole session.
      tx.exec("update auth.sessions set ended_at = now() where id = $1", {session_id});
      tx.commit();
      return send_auth_error(response, 400, "refresh_token_already_used",
                             "Invalid Refresh Token: Already Used");
    }
  } else {
    const std::pair<std::string, SqlParams> rotation[] = {
        {"update auth.refresh_tokens set revoked = true, revoked_at = now() where token_hash = $1",
         {sha256_hex(*refresh_token)}},
        {"insert into auth.refresh_tokens (token_hash, session_id) values ($1, $2)",
         {sha256_hex(next), session_id}},
        // The session's tokens that no repeat can use any more: a session keeps only a few rows.
        {"delete from auth.refresh_tokens where session_id = $2 and " +
             std::string(kSpentPastReuse),
         {reuse_seconds, session_id}},
    };
    for (const auto& [sql, params] : rotation) {
      if (auto done = tx.exec(sql, params); !done.ok()) {
        return send_unexpected(response, done.error());
      }
    }
  }
  auto user =
      tx.exec("select email, auth.user_json(id)::text from auth.users where id = $1", {user_id});
  if (!user.ok()) return send_unexpected(response, user.error());
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  // A client that keeps a session going is the account's own as much as one that signed in.
  service.auth_guard.account_sign_in.remember(user.text(0, 0), request.remote_addr);
  send_json(response, 200,
            session_record(service, user_id, session_id, user.text(0, 0), next, user.text(0, 1)));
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
  if (!read_metadata(body, response, metadata)) return;
  const auto password = string_member(body, "password");
  std::optional<std::string> password_hash;
  PasswordHasher::Place place;
  if (password) {
    if (auto problem = password_problem(*password)) return send_weak_password(response, *problem);
    // Two password hashes each: limited per user and per client, before a place is taken.
    AuthGuard& guard = service.auth_guard;
    if (!within_request_limit(guard.password_change_clients, request, response) ||
        !within_account_limit(guard.password_change_users, caller->user_id, response)) {
      return;
    }
    // A change that gets no turn spent nothing.
    const auto give_back = [&] {
      guard.password_change_clients.give_back(request.remote_addr);
      guard.password_change_users.give_back(caller->user_id);
    };
    // The user's own lane: strangers' sign-ins cannot fill it.
    place = enter_hash_lane(service, HashLane::own, caller->email, response);
    if (!place) return give_back();
    std::string current;
    {
      auto lease = service.pool.acquire();
      auto found =
          lease.exec("select password_hash from auth.users where id = $1", {caller->user_id});
      if (!found.ok()) return send_unexpected(response, found.error());
      if (found.rows() == 1) current = found.text(0, 0);
    }
    if (!take_hash_turn(place, response)) return give_back();
    if (!current.empty() && service.auth_guard.hasher.verify(*password, current)) {
      return send_auth_error(response, 422, "same_password",
                             "New password should be different from the old password.");
    }
    password_hash = service.auth_guard.hasher.hash(*password);
    place = {};
  }
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  auto updated = tx.exec(
      "update auth.users set password_hash = coalesce($2, password_hash), "
      "user_metadata = user_metadata || coalesce($3::jsonb, '{}'::jsonb), updated_at = now() "
      "where id = $1 returning auth.user_json(id)::text",
      {caller->user_id, password_hash, metadata});
  if (!updated.ok()) return send_unexpected(response, updated.error());
  if (password_hash) {
    // Whoever held the old password may hold another session or a mailed link: a new password
    // ends them all but the session that set it.
    const std::pair<std::string, SqlParams> ends[] = {
        {"update auth.sessions set ended_at = now() "
         "where user_id = $1 and id <> $2 and ended_at is null",
         {caller->user_id, caller->session_id}},
        {"update auth.recovery_tokens set used_at = now() where user_id = $1 and used_at is null",
         {caller->user_id}},
        {"update auth.flow_codes set used_at = now() where user_id = $1 and used_at is null",
         {caller->user_id}},
    };
    for (const auto& [sql, params] : ends) {
      auto ended = tx.exec(sql, params);
      if (!ended.ok()) return send_unexpected(response, ended.error());
    }
  }
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  // Nowhere else it signed in from keeps its own guessing allowance: that may be whoever held
  // the old password.
  if (password_hash) {
    service.auth_guard.account_sign_in.forget_all_but(caller->email, request.remote_addr);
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

void token_grant(Service& service, const httplib::Request& request, httplib::Response& response) {
  const std::string grant = request.get_param_value("grant_type");
  if (grant == "password") return password_grant(service, request, response);
  if (grant == "refresh_token") return refresh_grant(service, request, response);
  if (grant == "pkce") return code_grant(service, request, response);
  send_auth_error(response, 400, "validation_failed", "unsupported_grant_type");
}

void health(Service&, const httplib::Request&, httplib::Response& response) {
  send_json(response, 200,
            R"({"name":"morv-backend","description":"local authentication service"})");
}

struct AuthRoute {
  std::string_view method;
  std::string_view path;
  bool json_only;  // checks a password or sends mail
  void (*handle)(Service&, const httplib::Request&, httplib::Response&);
};

constexpr AuthRoute kAuthRoutes[] = {
    {"POST", "/auth/v1/signup", true, sign_up},   {"POST", "/auth/v1/token", true, token_grant},
    {"GET", "/auth/v1/user", false, get_user},    {"PUT", "/auth/v1/user", true, update_user},
    {"POST", "/auth/v1/logout", false, sign_out}, {"POST", "/auth/v1/recover", true, recover},
    {"GET", "/auth/v1/verify", false, verify},    {"GET", "/auth/v1/health", false, health},
};

}  // namespace

void sweep_spent_sessions(Service& service, const std::stop_token& stop) {
  // A page renews its session about once an hour while it is open; one left for this long signs
  // in again.
  constexpr int kSessionIdleDays = 30;
  auto lease = service.pool.acquire();
  // A session's tokens go with it.
  const struct {
    std::string_view table;
    std::string condition;
    SqlParams params;
  } sweeps[] = {
      {"auth.refresh_tokens",
       std::string(kSpentPastReuse),
       {std::to_string(service.settings.refresh_reuse_seconds)}},
      {"auth.sessions", "ended_at is not null", {}},
      {"auth.sessions",
       "id in (select session_id from auth.refresh_tokens "
       "where not revoked and created_at < now() - make_interval(days => $1::int))",
       {std::to_string(kSessionIdleDays)}},
  };
  for (const auto& sweep : sweeps) {
    const auto swept = delete_in_batches(lease, sweep.table, sweep.condition, sweep.params, stop);
    if (const auto* error = std::get_if<SqlError>(&swept)) {
      log(LogLevel::warn, kLogTargetBackend, "[MORV] spent sessions not swept: {}", error->message);
    }
  }
}

bool takes_json_only(const httplib::Request& request) {
  return std::any_of(std::begin(kAuthRoutes), std::end(kAuthRoutes), [&](const AuthRoute& route) {
    return route.json_only && route.method == request.method && route.path == request.path;
  });
}

void register_auth_routes(httplib::Server& server, Service& service) {
  for (const AuthRoute& route : kAuthRoutes) {
    const std::string path(route.path);
    auto handler = [&service, handle = route.handle](
                       const httplib::Request& q, httplib::Response& r) { handle(service, q, r); };
    if (route.method == "GET") {
      server.Get(path, handler);
    } else if (route.method == "PUT") {
      server.Put(path, handler);
    } else {
      server.Post(path, handler);
    }
  }
}

}  // namespace morv::backend

// The routes behind e-mail links: the reset request, the link itself, and the exchange of the
// one-time code a link hands a client that started a PKCE flow.
#include "backend/auth_common.h"
#include "backend/crypto.h"
#include "backend/routes.h"
#include "support/log.h"

namespace morv::backend {

namespace {

// Spends the reset link that carries `token` and every other one the account still had.
std::optional<OpenedLink> open_reset_link(const Service& service, Transaction& tx,
                                          const std::string& token, httplib::Response& response) {
  auto used = tx.exec(
      "update auth.recovery_tokens set used_at = now() where token_hash = $1 "
      "and kind = 'recovery' and used_at is null and expires_at > now() "
      "returning user_id, redirect_to, code_challenge, code_challenge_method",
      {sha256_hex(token)});
  if (!used.ok()) {
    send_unexpected(response, used.error());
    return std::nullopt;
  }
  if (used.rows() != 1) {
    send_link_expired(service, response);
    return std::nullopt;
  }
  OpenedLink link{std::string(used.text(0, 0)), "", std::string(used.text(0, 1)), std::nullopt,
                  std::nullopt};
  if (!used.is_null(0, 2)) {
    link.challenge = std::string(used.text(0, 2));
    link.method = std::string(used.text(0, 3));
  }
  auto others = tx.exec(
      "update auth.recovery_tokens set used_at = now() where user_id = $1 and used_at is null",
      {link.user_id});
  if (!others.ok()) {
    send_unexpected(response, others.error());
    return std::nullopt;
  }
  return link;
}

}  // namespace

void recover(Service& service, const httplib::Request& request, httplib::Response& response) {
  if (!within_request_limit(service.auth_guard.recover, request, response)) return;
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_body(request, response, parser, body)) return;
  const auto email = string_member(body, "email");
  if (!email || !looks_like_email(*email)) {
    return send_auth_error(response, 400, "validation_failed",
                           "Unable to validate email address: invalid format");
  }
  std::string redirect_to;
  if (!read_redirect(service, request, response, redirect_to)) return;
  Challenge challenge;
  if (!read_challenge(body, response, challenge)) return;
  if (!within_email_limit(service, *email, request, response)) return;
  const std::string address = lower_ascii(*email);
  // An address without an account takes the same path: the same statement, which takes one of
  // the mailbox's mails whether or not the address has an account (so what a later request
  // finds tells nothing either) but finds no account to make a link for, a write and a commit,
  // and the outbox opened as for the mail. A new link stands beside any the account still has,
  // so another client's request never takes away the one the owner asked for, and every mail
  // that fills the mailbox's bound carries a link the owner can use.
  const std::string token = random_token();
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  SqlParams params = mail_slot_params(service, address);
  for (auto value : {sha256_hex(token), redirect_to, std::to_string(kRecoveryLinkSeconds),
                     challenge.challenge.value_or(""), challenge.method.value_or("")}) {
    params.emplace_back(std::move(value));
  }
  auto stored =
      tx.exec(mail_slot_cte() +
                  " insert into auth.recovery_tokens (token_hash, user_id, kind, redirect_to, "
                  "expires_at, code_challenge, code_challenge_method) "
                  "select $4, id, 'recovery', $5, now() + make_interval(secs => $6::int), "
                  "nullif($7, ''), nullif($8, '') from auth.users "
                  "where email = $1 and exists (select 1 from mail_slot) returning user_id",
              params);
  if (!stored.ok()) return send_unexpected(response, stored.error());
  const bool mailed = stored.rows() == 1;
  auto counted = count_mail_request(tx, "recovery", mailed);
  if (!counted.ok()) return send_unexpected(response, counted.error());
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  if (!deliver(service, "recovery", reset_mail(service, address, token, redirect_to), mailed,
               response)) {
    return;
  }
  send_json(response, 200, "{}");
}

namespace {

// A link or code that leads nowhere counts against the client's allowance: answered with
// `refusal` while that lasts, else 429.
template <typename Refusal>
void refuse_counted(Service& service, const httplib::Request& request, httplib::Response& response,
                    Refusal&& refusal) {
  if (within_request_limit(service.auth_guard.verify, request, response)) refusal();
}

// Whether `token` is that of a link of `type` that would still open.
std::variant<bool, SqlError> link_is_live(Service& service, const std::string& type,
                                          const std::string& token) {
  if (type != "recovery" && type != "signup") return false;
  auto lease = service.pool.acquire();
  auto found = lease.exec(type == "signup"
                              ? "select 1 from auth.signup_claims where token_hash = $1 "
                                "and expires_at > now()"
                              : "select 1 from auth.recovery_tokens where token_hash = $1 "
                                "and kind = 'recovery' and used_at is null and expires_at > now()",
                          {sha256_hex(token)});
  if (!found.ok()) return found.error();
  return found.rows() == 1;
}

}  // namespace

// The link of a recovery or confirmation e-mail: signs the user in once (a confirmation makes
// the account) and sends them on with the session in the address fragment, or with a code for
// the client's PKCE verifier.
void verify(Service& service, const httplib::Request& request, httplib::Response& response) {
  const std::string type = request.get_param_value("type");
  const std::string token = request.get_param_value("token");
  // Any page can have a visitor's browser open made-up links (an image needs no preflight), so
  // only links that lead nowhere count against the client; a live link has an allowance of its
  // own, which nobody else can spend.
  const auto live = link_is_live(service, type, token);
  if (auto* error = std::get_if<SqlError>(&live)) return send_unexpected(response, *error);
  if (!std::get<bool>(live)) {
    return refuse_counted(service, request, response,
                          [&] { send_link_expired(service, response); });
  }
  if (!within_account_limit(service.auth_guard.link_opens, sha256_hex(token), response)) return;
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  const auto opened = type == "signup" ? open_claim(service, tx, token, response)
                                       : open_reset_link(service, tx, token, response);
  if (!opened) return;
  const std::string redirect_to = allowed_redirect(service, opened->redirect_to);
  if (opened->challenge) {
    // The code remembers who opened the link: see code_grant.
    const std::string code = random_token();
    auto stored = tx.exec(
        "insert into auth.flow_codes (code_hash, user_id, claim_id, code_challenge, "
        "code_challenge_method, expires_at, opener) values ($1, nullif($2, '')::uuid, "
        "nullif($3, '')::uuid, $4, $5, now() + interval '5 minutes', $6)",
        {sha256_hex(code), opened->user_id, opened->claim_id, *opened->challenge, *opened->method,
         request.remote_addr});
    if (!stored.ok()) return send_unexpected(response, stored.error());
    if (auto committed = tx.commit(); !committed.ok()) {
      return send_unexpected(response, committed.error());
    }
    std::string target = redirect_to.substr(0, redirect_to.find('#'));
    target += (target.find('?') == std::string::npos ? "?code=" : "&code=") + code;
    response.set_redirect(target, 303);
    return;
  }
  auto session = start_session(service, tx, opened->user_id);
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
  fragment += "&token_type=bearer&type=" + type;
  response.set_redirect(redirect_to + fragment, 303);
}

namespace {

// The live claim, of the address `claim_id` is for and made from `client`, whose PKCE flow
// `verifier` belongs to. An exchange from the client that opened one of the address's links shows
// that its holder reads the address's mail, and the verifier which of the claims made from there
// its holder made; two claims with one challenge name nobody.
std::variant<std::optional<std::string>, SqlError> own_claim(Transaction& tx,
                                                             const std::string& claim_id,
                                                             const std::string& verifier,
                                                             const std::string& client) {
  auto found = tx.exec(
      "select own.id from auth.signup_claims opened join auth.signup_claims own "
      "on own.email = opened.email where opened.id = $1 and own.expires_at > now() "
      "and own.client = $4 "
      "and own.code_challenge = case own.code_challenge_method when 's256' then $2 else $3 end "
      "limit 2",
      {claim_id, base64url_encode(sha256(verifier)), verifier, client});
  if (!found.ok()) return found.error();
  if (found.rows() != 1) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(found.text(0, 0))};
}

}  // namespace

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
  const auto send_no_flow = [&] {
    send_auth_error(response, 404, "flow_state_not_found",
                    "invalid flow state, no valid flow state found");
  };
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  // Two exchanges of one code at once: the second waits here for the first to end.
  auto used = tx.exec(
      "update auth.flow_codes set used_at = now() where code_hash = $1 and used_at is null "
      "and expires_at > now() "
      "returning user_id, claim_id, code_challenge, code_challenge_method, opener",
      {sha256_hex(*code)});
  if (!used.ok()) return send_unexpected(response, used.error());
  // As with links, only codes that lead nowhere count against the client.
  if (used.rows() != 1) return refuse_counted(service, request, response, send_no_flow);
  const std::string_view challenge = used.text(0, 2);
  const std::string presented =
      used.text(0, 3) == "s256" ? base64url_encode(sha256(*verifier)) : *verifier;
  const bool matches = constant_time_equal(presented, challenge);
  const bool for_claim = used.is_null(0, 0);
  const bool from_opener = !used.is_null(0, 4) && used.text(0, 4) == request.remote_addr;
  std::optional<std::string> claim_id;
  if (for_claim && matches) {
    claim_id = std::string(used.text(0, 1));
  } else if (for_claim && from_opener) {
    // The mail opened may be someone else's claim on the address: the opener's own flow is then
    // the one to make the account for (its browser keeps one verifier, which a failed exchange
    // would spend). Only from the opener's address, and only for a claim made from there: a code
    // is in the landing address, where history, proxies and mail scanners see it, and whoever
    // holds it elsewhere with a flow of its own must not get the account.
    auto own = own_claim(tx, std::string(used.text(0, 1)), *verifier, request.remote_addr);
    if (auto* error = std::get_if<SqlError>(&own)) return send_unexpected(response, *error);
    claim_id = std::get<std::optional<std::string>>(own);
  }
  if (for_claim ? !claim_id : !matches) {
    // From the opener's address a refusal spends the code, as the browser's attempt spent its
    // verifier. From elsewhere nothing but the code's own flow's verifier can match, which
    // nobody guesses (each refusal counts against the client), so the code stays good: one that
    // leaked cannot make the opener's own exchange fail. The claims stay as they were.
    if (from_opener) tx.commit();
    return refuse_counted(service, request, response, [&] {
      send_auth_error(response, 403, "bad_code_verifier",
                      "code challenge does not match previously saved code verifier");
    });
  }
  std::string user_id;
  if (!for_claim) {
    user_id = used.text(0, 0);
  } else {
    // The flow that made the claim: now its account is made.
    auto made = make_claim_account(tx, *claim_id);
    if (auto* error = std::get_if<SqlError>(&made)) return send_unexpected(response, *error);
    const ClaimAccount& account = std::get<ClaimAccount>(made);
    if (account.name_taken) return send_username_taken(response);
    if (!account.user_id) {
      if (auto committed = tx.commit(); !committed.ok()) {
        return send_unexpected(response, committed.error());
      }
      return send_no_flow();
    }
    user_id = *account.user_id;
  }
  finish_session(response, tx, start_session(service, tx, user_id));
}

void sweep_expired_links(Service& service, const std::stop_token& stop) {
  auto lease = service.pool.acquire();
  // A live claim's link may be opened again and again: each opening leaves a code behind.
  for (std::string_view table : {"auth.recovery_tokens", "auth.signup_claims", "auth.flow_codes"}) {
    const auto swept = delete_in_batches(lease, table, "expires_at < now()", {}, stop);
    if (const auto* error = std::get_if<SqlError>(&swept)) {
      log(LogLevel::warn, kLogTargetBackend, "[MORV] expired links not swept: {}", error->message);
    }
  }
  if (stop.stop_requested()) return;
  if (auto swept = sweep_mailboxes(service, lease); !swept.ok()) {
    log(LogLevel::warn, kLogTargetBackend, "[MORV] mailboxes not swept: {}", swept.error().message);
  }
}

}  // namespace morv::backend

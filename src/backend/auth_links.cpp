// The routes behind e-mail links: the reset request, the link itself, and the exchange of the
// one-time code a link hands a client that started a PKCE flow.
#include "backend/auth_common.h"
#include "backend/crypto.h"
#include "support/log.h"

namespace morv::backend {

namespace {

void send_link_expired(const Service& service, httplib::Response& response) {
  response.set_redirect(service.settings.site_url +
                            "#error=access_denied&error_code=otp_expired&error_description="
                            "Email+link+is+invalid+or+has+expired",
                        303);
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
  const std::string redirect_to = allowed_redirect(service, request.get_param_value("redirect_to"));
  Challenge challenge;
  if (!read_challenge(body, response, challenge)) return;
  // Counted whether or not the address has an account, so the answer does not tell.
  if (!within_email_limit(service, *email, response)) return;
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  auto user = tx.exec("select id, email from auth.users where email = $1", {lower_ascii(*email)});
  if (!user.ok()) return send_unexpected(response, user.error());
  // The answer is the same whether or not the address has an account.
  if (user.rows() == 1) {
    auto mail = issue_link(service, tx, "recovery", std::string(user.text(0, 0)),
                           std::string(user.text(0, 1)), redirect_to, challenge);
    if (auto* error = std::get_if<SqlError>(&mail)) return send_unexpected(response, *error);
    if (auto committed = tx.commit(); !committed.ok()) {
      return send_unexpected(response, committed.error());
    }
    if (!deliver(service, std::get<Mail>(mail), response)) return;
  }
  send_json(response, 200, "{}");
}

// The link of a recovery or confirmation e-mail: signs the user in once (confirming the address)
// and sends them on with the session in the address fragment, or with a code for the client's
// PKCE verifier.
void verify(Service& service, const httplib::Request& request, httplib::Response& response) {
  if (!within_request_limit(service.auth_guard.verify, request, response)) return;
  const std::string type = request.get_param_value("type");
  if (type != "recovery" && type != "signup") return send_link_expired(service, response);
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  auto used = tx.exec(
      "update auth.recovery_tokens set used_at = now() where token_hash = $1 and kind = $2 "
      "and used_at is null and expires_at > now() "
      "returning user_id, redirect_to, code_challenge, code_challenge_method",
      {sha256_hex(request.get_param_value("token")), type});
  if (!used.ok()) return send_unexpected(response, used.error());
  if (used.rows() != 1) return send_link_expired(service, response);
  const std::string user_id(used.text(0, 0));
  // Opening the link proves the mailbox. A password set before it was proven may be a
  // squatter's, so an unconfirmed account entered through a reset link keeps none.
  auto confirmed = tx.exec(
      "update auth.users set "
      "password_hash = case when email_confirmed_at is null and $2 = 'recovery' then '' "
      "else password_hash end, "
      "email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1",
      {user_id, type});
  if (!confirmed.ok()) return send_unexpected(response, confirmed.error());
  const std::string redirect_to = allowed_redirect(service, std::string(used.text(0, 1)));
  if (!used.is_null(0, 2)) {
    const std::string code = random_token();
    auto stored = tx.exec(
        "insert into auth.flow_codes (code_hash, user_id, code_challenge, code_challenge_method, "
        "expires_at) values ($1, $2, $3, $4, now() + interval '5 minutes')",
        {sha256_hex(code), user_id, std::string(used.text(0, 2)), std::string(used.text(0, 3))});
    if (!stored.ok()) return send_unexpected(response, stored.error());
    if (auto committed = tx.commit(); !committed.ok()) {
      return send_unexpected(response, committed.error());
    }
    std::string target = redirect_to.substr(0, redirect_to.find('#'));
    target += (target.find('?') == std::string::npos ? "?code=" : "&code=") + code;
    response.set_redirect(target, 303);
    return;
  }
  auto session = start_session(service, tx, user_id);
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

void code_grant(Service& service, const httplib::Request& request, httplib::Response& response) {
  if (!within_request_limit(service.auth_guard.verify, request, response)) return;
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

}  // namespace morv::backend

// What the authentication routes share: their error answers, request bodies, throttles, sessions
// and the links that e-mails carry.
#pragma once

#include <httplib.h>
#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "backend/service.h"

namespace morv::backend {

// `extra_members`, when given, is further JSON members written after the message.
void send_auth_error(httplib::Response& response, int status, std::string_view code,
                     std::string_view message, std::string_view extra_members = {});
void send_unexpected(httplib::Response& response, const SqlError& error);
// A username another account has, answered as the hosted service answers the failed insert.
void send_username_taken(httplib::Response& response);

// The routes that check a password or send mail take JSON bodies only, which a browser sends
// across origins only once a preflight allowed it; answers 415 and true for any other body, before
// the body is read (takes_json_only tells those routes).
bool refuse_unless_json(const httplib::Request& request, httplib::Response& response);

// A JSON object body; false once the refusal has been sent.
bool read_body(const httplib::Request& request, httplib::Response& response,
               simdjson::dom::parser& parser, simdjson::dom::element& body);

// The user metadata a sign-up or a change sends: nothing when absent or null; false once the
// refusal has been sent.
bool read_metadata(simdjson::dom::element body, httplib::Response& response,
                   std::optional<std::string>& metadata);

// A PKCE challenge a request starts a flow with, and its method lower-cased; false once the
// refusal has been sent.
struct Challenge {
  std::optional<std::string> challenge;
  std::optional<std::string> method;
};
bool read_challenge(simdjson::dom::element body, httplib::Response& response, Challenge& out);

// Take one request from the client's (or the address's) bucket; when it is empty they answer
// 429 with a Retry-After and false.
bool within_request_limit(RateLimiter& limiter, const httplib::Request& request,
                          httplib::Response& response);
bool within_account_limit(RateLimiter& limiter, std::string_view account,
                          httplib::Response& response);
// Mails to one address are limited per client: every sign-up and reset request for the address
// from this client counts, whether or not it mails, so neither its answer nor another client's
// requests tell or decide anything. What the mailbox gets from every client together is bounded
// apart (mail_slot_cte), without changing any answer.
bool within_email_limit(Service& service, std::string_view address, const httplib::Request& request,
                        httplib::Response& response);
// Gives the request's mail back to the address's bucket, for a request that turned out to send
// none.
void give_back_email_limit(Service& service, std::string_view address,
                           const httplib::Request& request);
// The 429 answer those give when a request must wait `wait`.
void send_request_throttled(httplib::Response& response, RateLimiter::Clock::duration wait);

// A request's place among those that wait for a password hash, taken once its limits are
// checked: in its account's own lane under the account for a known client or a signed-in user,
// else in everyone else's under its address. Then, once its database lookups are done, its turn
// at a hasher, given back once its last hash is done. A request that finds no place, loses it to
// another, or gets no turn within the longest wait, is answered 429 like a throttled one.
PasswordHasher::Place enter_hash_lane(Service& service, HashLane lane, std::string_view key,
                                      httplib::Response& response);
bool take_hash_turn(PasswordHasher::Place& place, httplib::Response& response);

// The session as the client library stores it: a fresh access token, the refresh token and
// the user.
std::string session_record(const Service& service, const std::string& user_id,
                           const std::string& session_id, std::string_view email,
                           const std::string& refresh_token, std::string_view user_json);

// A refresh token: its session, `secret` (random, or derived from the token it replaces) and a
// tag of the service's over both, so that a token presented after it was spent and deleted is
// still known for its session's.
std::string refresh_token_for(const Service& service, std::string_view session_id,
                              std::string_view secret);
// The session a refresh token was made for, when its tag holds.
std::optional<std::string> refresh_token_session(const Service& service, std::string_view token);

// Starts a session for the user inside `tx` and answers the session record, or the error.
std::variant<std::string, SqlError> start_session(Service& service, Transaction& tx,
                                                  const std::string& user_id);

// Commits `tx` and answers the session, or answers the failure.
void finish_session(httplib::Response& response, Transaction& tx,
                    std::variant<std::string, SqlError> session);

// The address an e-mail link sends the user on to: the requested one when its origin is
// allowed and it holds no control character and no parameter that the pages read off the
// landing address (`code`, `token`, `error`, a session's), the site URL otherwise.
std::string allowed_redirect(const Service& service, const std::string& requested);

// The request's `redirect_to` as allowed_redirect answers it; a requested address holding a
// control character (a line break would leave the link's answer without its Location) or such a
// parameter (in its query or its fragment) is refused before anything is spent: false once the
// refusal has been sent.
bool read_redirect(const Service& service, const httplib::Request& request,
                   httplib::Response& response, std::string& redirect_to);

// How long a reset link, mailed on request or with a sign-up notice, stays good.
inline constexpr int kRecoveryLinkSeconds = 3600;

// The first CTE, `mail_slot`, of a statement that may mail address $1: one row when one of the
// mails the address may still get (from every client together) is taken. $2 and $3 are
// mail_slot_params' bound. Every sign-up and reset request takes one, whether or not it mails,
// so that neither an answer nor what later requests find tells whether the address has an
// account.
std::string mail_slot_cte();
SqlParams mail_slot_params(const Service& service, const std::string& address);
// Deletes the mailboxes that have refilled completely.
SqlResult sweep_mailboxes(const Service& service, Lease& lease);

// The mails that carry a link. A confirmation names what its claim holds, so that a reader can
// tell a claim someone else made; a sign-up for an address with an account mails its owner a
// reset link instead.
Mail reset_mail(const Service& service, const std::string& email, const std::string& token,
                const std::string& redirect_to);
Mail confirmation_mail(const Service& service, const std::string& email, const std::string& token,
                       const std::string& redirect_to, std::string_view username,
                       std::string_view made_at);
Mail account_exists_mail(const Service& service, const std::string& email,
                         const std::string& reset_token, const std::string& redirect_to);

// Counts a reset or sign-up request inside `tx`, whether or not it mails: every such request
// writes to the database and commits alike.
SqlResult count_mail_request(Transaction& tx, std::string_view kind, bool mailed);

// Writes `mail` to the outbox when `mailed`, or costs the same without writing it; answers the
// failure of a request of `kind` ("recovery" or "signup") and false when it cannot.
bool deliver(Service& service, std::string_view kind, const Mail& mail, bool mailed,
             httplib::Response& response);

// Sends an e-mail link's reader to the site with an error in the fragment.
void send_link_refused(const Service& service, httplib::Response& response,
                       std::string_view error_code, std::string_view description);
void send_link_expired(const Service& service, httplib::Response& response);

// What an opened e-mail link leads to: the user it signs in (or, for a sign-up's, the claim whose
// code's exchange makes an account), where to, and the PKCE challenge of the flow that asked for
// it, if any.
struct OpenedLink {
  std::string user_id;
  std::string claim_id;
  std::string redirect_to;
  std::optional<std::string> challenge;
  std::optional<std::string> method;
};

// The routes of auth_links.cpp.
void recover(Service& service, const httplib::Request& request, httplib::Response& response);
void verify(Service& service, const httplib::Request& request, httplib::Response& response);
void code_grant(Service& service, const httplib::Request& request, httplib::Response& response);

// Sign-up claims (auth_claims.cpp). A sign-up while addresses are confirmed by mail: what it
// sent, checked.
struct SignUpRequest {
  std::string address;  // lower-cased
  std::string password;
  std::string metadata;  // JSON object
  Challenge challenge;
  std::string redirect_to;
};
void sign_up_with_confirmation(Service& service, const httplib::Request& request,
                               httplib::Response& response, const SignUpRequest& sign_up);
// Opens the claim whose link carries `token` inside `tx`: it makes nothing and hands out a code
// for the exchange, where make_claim_account makes the account. Nothing once the link's refusal
// (or a failure) has been sent.
std::optional<OpenedLink> open_claim(Service& service, Transaction& tx, const std::string& token,
                                     httplib::Response& response);
// Makes the account of `claim_id` inside `tx` and ends every claim of its address. No user when
// the claim is gone or the address has an account already; `name_taken` when another account has
// its username (`tx` then failed and must not be committed).
struct ClaimAccount {
  std::optional<std::string> user_id;
  bool name_taken = false;
};
std::variant<ClaimAccount, SqlError> make_claim_account(Transaction& tx,
                                                        const std::string& claim_id);

}  // namespace morv::backend

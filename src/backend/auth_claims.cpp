// Sign-ups while addresses are confirmed by mail. Each sign-up is a claim of its own: the
// password and metadata it sent, its PKCE flow, and the link mailed for it. Nothing is an account
// until a code that a link of the address handed out is exchanged with the verifier of a claim's
// flow, so no later sign-up changes what an earlier link confirms, and a claim holds no username:
// the name is taken when its account is made.
#include "backend/auth_common.h"
#include "backend/crypto.h"

namespace morv::backend {

namespace {

constexpr int kSignupLinkSeconds = 86400;
// What one address's claims may hold: a few, each with a small metadata object (the pages send a
// username and an account type); which ones, prune_claims says.
constexpr int kClaimsPerAddress = 10;
// A resend and the claim it resends, or two browsers behind one address.
constexpr int kClaimsPerClient = 2;
constexpr size_t kMaxClaimMetadataBytes = 1024;

// The id a sign-up is answered with, alike for every address and the same from one sign-up to
// the next, whether the address has an account, claims or nothing.
std::string stand_in_id(const Service& service, std::string_view address) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string bytes =
      hmac_sha256(service.settings.jwt_secret, "signup:" + std::string(address)).substr(0, 16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  std::string id;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[static_cast<unsigned char>(bytes[i]) >> 4];
    id += kHex[static_cast<unsigned char>(bytes[i]) & 0xf];
  }
  return id;
}

// The answer to a sign-up awaiting confirmation, alike for every address: what it sent, the
// times of now and the id.
SqlResult pending_user(Transaction& tx, const std::string& id, const std::string& email,
                       const std::string& metadata) {
  return tx.exec(
      "select auth.user_record_json(jsonb_populate_record(null::auth.users, jsonb_build_object("
      "'id', $1::uuid, 'email', $2::text, 'user_metadata', $3::jsonb, "
      "'confirmation_sent_at', now(), 'created_at', now(), 'updated_at', now())))::text",
      {id, email, metadata});
}

// What a sign-up finds before it spends anything: the address's newest claim from `client`, else
// its newest claim, if any, and whether the username it sent, and the one of that claim, belong
// to an account.
struct Found {
  std::optional<std::string> claim_password_hash;
  std::string claim_metadata;
  bool sent_name_taken = false;
  bool claim_name_taken = false;
};

std::variant<Found, SqlError> find_claim_and_names(Service& service, const SignUpRequest& sign_up,
                                                   const std::string& client) {
  auto lease = service.pool.acquire();
  auto found = lease.exec(
      "select c.password_hash, c.user_metadata::text, "
      "exists (select 1 from public.profiles "
      "where username = nullif($2::jsonb ->> 'username', '')), "
      "exists (select 1 from public.profiles "
      "where username = nullif(c.user_metadata ->> 'username', '')) "
      "from (select 1) one left join auth.newest_claim($1, $3) c on true",
      {sign_up.address, sign_up.metadata, client});
  if (!found.ok()) return found.error();
  Found out;
  if (!found.is_null(0, 0)) {
    out.claim_password_hash = std::string(found.text(0, 0));
    out.claim_metadata = std::string(found.text(0, 1));
  }
  out.sent_name_taken = found.text(0, 2) == "t";
  out.claim_name_taken = found.text(0, 3) == "t";
  return out;
}

// Keeps the claims of `address` bounded. Sign-ups are stored also past the mailbox's bound, so
// whoever wants the owner's claim gone can sign the address up as often as its clients may; a
// bound of the newest few would let a handful of addresses push the owner's claim out within a
// minute. So the address's newest mailed claim is kept (its link is the mail the owner is told
// to open; only a newer mail replaces it), each client keeps its newest kClaimsPerClient of the
// others, and past kClaimsPerAddress the one to go is from the client holding the most, oldest
// first. Another client's sign-ups then push out only that client's own claims, until more
// clients than the bound each hold one; every further one must come from a client that holds
// none.
SqlResult prune_claims(Transaction& tx, const std::string& address) {
  return tx.exec(
      "delete from auth.signup_claims where id in (select id from ("
      "select id, link, kept, "
      "row_number() over (order by link desc, kept, created_at desc, id) as place from ("
      "select id, link, created_at, "
      "row_number() over (partition by client, link order by created_at desc, id) as kept from ("
      "select c.id, c.client, c.created_at, coalesce(c.id = (select n.id from auth.signup_claims n "
      "where n.email = $1 and n.mailed order by n.created_at desc, n.id limit 1), false) as link "
      "from auth.signup_claims c where c.email = $1) marked) ranked) placed "
      "where not link and (kept > $2::int or place > $3::int))",
      {address, std::to_string(kClaimsPerClient), std::to_string(kClaimsPerAddress)});
}

}  // namespace

void sign_up_with_confirmation(Service& service, const httplib::Request& request,
                               httplib::Response& response, const SignUpRequest& sign_up) {
  if (sign_up.metadata.size() > kMaxClaimMetadataBytes) {
    return send_auth_error(response, 400, "validation_failed", "User metadata is too large");
  }
  // Every limit before the place; a sign-up that mails nothing, refused or without a turn, gives
  // the address's mail back.
  if (!within_email_limit(service, sign_up.address, request, response)) return;
  const auto give_back = [&] { give_back_email_limit(service, sign_up.address, request); };
  auto turn = enter_hash_lane(service, HashLane::other, request.remote_addr, response);
  if (!turn) return give_back();
  auto looked_up = find_claim_and_names(service, sign_up, request.remote_addr);
  if (auto* error = std::get_if<SqlError>(&looked_up)) return send_unexpected(response, *error);
  const Found& found = std::get<Found>(looked_up);
  if (!take_hash_turn(turn, response)) return give_back();
  // A sign-up with the password of the newest claim from its client (else of the address's
  // newest) is that claim's resend (the page's "Resend email" sends the password again, not the
  // username chosen): the new link confirms what the claim holds. Any other sign-up is a claim of
  // its own. Without a claim the check costs the same.
  bool resend = false;
  if (found.claim_password_hash) {
    resend = service.auth_guard.hasher.verify(sign_up.password, *found.claim_password_hash);
  } else {
    service.auth_guard.hasher.verify_decoy(sign_up.password);
  }
  // A claim whose username an account has taken since keeps nothing but its password: the name
  // the new sign-up sent is the one it asks for.
  const bool keeps_claim = resend && !found.claim_name_taken;
  if (!keeps_claim && found.sent_name_taken) {
    give_back();
    return send_username_taken(response);
  }
  const std::string password_hash =
      resend ? *found.claim_password_hash : service.auth_guard.hasher.hash(sign_up.password);
  turn = {};
  const std::string& metadata = keeps_claim ? found.claim_metadata : sign_up.metadata;

  // Every sign-up takes one of the mails the address may still get. An address with an account
  // takes the same path: its claim is stored too, so that a sign-in with that password answers
  // as for a new address, but its link is mailed to nobody; the owner is mailed a reset link
  // instead, so that sign-ups by others only ever fill the mailbox with links the owner can use.
  // Past the mailbox's bound the claim is stored and mailed to nobody, and the answer is the
  // same: the owner whose own sign-up came too late opens another of the address's mails from
  // where it signed up, and the exchange makes the account of the claim its verifier names.
  const std::string token = random_token();
  const std::string reset_token = random_token();
  auto lease = service.pool.acquire();
  Transaction tx(lease);
  if (!tx.begun()) return send_unexpected(response, tx.begin_error());
  SqlParams params = mail_slot_params(service, sign_up.address);
  for (auto value :
       {password_hash, metadata, sha256_hex(token), sign_up.redirect_to,
        sign_up.challenge.challenge.value_or(""), sign_up.challenge.method.value_or(""),
        std::to_string(kSignupLinkSeconds), request.remote_addr, sha256_hex(reset_token),
        std::to_string(kRecoveryLinkSeconds)}) {
    params.emplace_back(std::move(value));
  }
  auto stored = tx.exec(
      mail_slot_cte() +
          ", claim as (insert into auth.signup_claims (email, password_hash, user_metadata, "
          "token_hash, redirect_to, code_challenge, code_challenge_method, expires_at, client, "
          "mailed) select $1, $4, $5::jsonb, $6, $7, nullif($8, ''), nullif($9, ''), "
          "now() + make_interval(secs => $10::int), $11, exists (select 1 from mail_slot) "
          "and not exists (select 1 from auth.users where email = $1) "
          "returning user_metadata ->> 'username' as username, "
          "to_char(created_at at time zone 'UTC', 'YYYY-MM-DD HH24:MI \"UTC\"') as made_at), "
          "reset as (insert into auth.recovery_tokens (token_hash, user_id, kind, redirect_to, "
          "expires_at) select $12, id, 'recovery', $7, now() + make_interval(secs => $13::int) "
          "from auth.users where email = $1 and exists (select 1 from mail_slot) returning 1) "
          "select exists (select 1 from mail_slot), exists (select 1 from reset), "
          "coalesce((select username from claim), ''), coalesce((select made_at from claim), '')",
      params);
  if (!stored.ok()) return send_unexpected(response, stored.error());
  const bool mailed = stored.text(0, 0) == "t";
  const bool has_account = stored.text(0, 1) == "t";
  auto pruned = prune_claims(tx, sign_up.address);
  if (!pruned.ok()) return send_unexpected(response, pruned.error());
  auto counted = count_mail_request(tx, "signup", mailed);
  if (!counted.ok()) return send_unexpected(response, counted.error());
  auto user =
      pending_user(tx, stand_in_id(service, sign_up.address), sign_up.address, sign_up.metadata);
  if (!user.ok()) return send_unexpected(response, user.error());
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_unexpected(response, committed.error());
  }
  const Mail mail =
      has_account ? account_exists_mail(service, sign_up.address, reset_token, sign_up.redirect_to)
                  : confirmation_mail(service, sign_up.address, token, sign_up.redirect_to,
                                      stored.text(0, 2), stored.text(0, 3));
  if (!deliver(service, "signup", mail, mailed, response)) return;
  send_json(response, 200, std::string(user.text(0, 0)));
}

std::optional<OpenedLink> open_claim(Service& service, Transaction& tx, const std::string& token,
                                     httplib::Response& response) {
  enum Column { kId, kRedirectTo, kChallenge, kMethod, kNameTaken };
  auto found = tx.exec(
      "select id, redirect_to, code_challenge, code_challenge_method, "
      "exists (select 1 from public.profiles "
      "where username = nullif(c.user_metadata ->> 'username', '')) "
      "from auth.signup_claims c where token_hash = $1 and expires_at > now()",
      {sha256_hex(token)});
  if (!found.ok()) {
    send_unexpected(response, found.error());
    return std::nullopt;
  }
  if (found.rows() != 1) {
    send_link_expired(service, response);
    return std::nullopt;
  }
  if (found.text(0, kNameTaken) == "t") {
    send_link_refused(service, response, "username_taken",
                      "Username is already taken. Sign up again with another username.");
    return std::nullopt;
  }
  // Opening makes nothing: whoever opened the link may not be who signed up, and the account is
  // made only for a flow's verifier at the exchange.
  return OpenedLink{"", std::string(found.text(0, kId)), std::string(found.text(0, kRedirectTo)),
                    std::string(found.text(0, kChallenge)), std::string(found.text(0, kMethod))};
}

std::variant<ClaimAccount, SqlError> make_claim_account(Transaction& tx,
                                                        const std::string& claim_id) {
  // Every claim of the address ends with the one that makes the account. A claim of the same
  // address made into an account at the same moment waits here for this one and then finds none.
  auto ended = tx.exec(
      "delete from auth.signup_claims where email = (select email from auth.signup_claims "
      "where id = $1) returning id = $1, email, password_hash, user_metadata::text, created_at",
      {claim_id});
  if (!ended.ok()) return ended.error();
  int opened = -1;
  for (int row = 0; row < ended.rows(); ++row) {
    if (ended.text(row, 0) == "t") opened = row;
  }
  if (opened < 0) return ClaimAccount{};
  auto made = tx.exec(
      "insert into auth.users (email, password_hash, user_metadata, email_confirmed_at, "
      "confirmation_sent_at) values ($1, $2, $3::jsonb, now(), $4::timestamptz) "
      "on conflict (email) do nothing returning id",
      {std::string(ended.text(opened, 1)), std::string(ended.text(opened, 2)),
       std::string(ended.text(opened, 3)), std::string(ended.text(opened, 4))});
  if (!made.ok()) {
    // 23505: another account took the username after this sign-up. Nothing is spent once the
    // transaction is rolled back: the claims and their links stay as they were.
    if (made.error().sqlstate == "23505") return ClaimAccount{std::nullopt, true};
    return made.error();
  }
  // No row: the address got its account another way (while confirmation was off); the claims
  // left over end without making anything.
  if (made.rows() == 0) return ClaimAccount{};
  return ClaimAccount{std::string(made.text(0, 0)), false};
}

}  // namespace morv::backend

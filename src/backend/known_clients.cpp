/*
 * Moves the throttle's known clients between memory and the auth.known_clients table.
 * load_known_clients reads the rows still within the kept window at start-up and restores each
 * into the account sign-in throttle. save_known_clients drains the accounts changed since its last
 * call and rewrites their rows in one transaction, and sweep_known_clients deletes rows older than
 * the window. Keys travel as base64url text of their digests, and times as ages in seconds,
 * because the throttle's clock is its own and only the database's now() ties the two together.
 */
#include "backend/known_clients.h"

#include <chrono>
#include <cstring>

#include "backend/crypto.h"
#include "support/log.h"

namespace morv::backend {

namespace {

using Clock = SignInThrottle::Clock;

std::string key_text(const KeyDigest::Digest& digest) {
  return base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The inverse of key_text: text that does not decode to exactly a digest's length gives none, and
// load skips that row.
std::optional<KeyDigest::Digest> key_digest(std::string_view text) {
  const auto bytes = base64url_decode(text);
  KeyDigest::Digest digest;
  if (!bytes || bytes->size() != digest.size()) return std::nullopt;
  std::memcpy(digest.data(), bytes->data(), digest.size());
  return digest;
}

std::string known_hours() {
  return std::to_string(SignInThrottle::kKnownFor.count());
}

// A text[] or float8[] literal; the elements hold no character that would need quoting.
std::string array_literal(const std::vector<std::string>& elements) {
  // Joins the elements with commas inside braces; an empty vector gives "{}", which unnest turns
  // into no rows.
  std::string literal = "{";
  for (const auto& element : elements) {
    if (literal.size() > 1) literal += ',';
    literal += element;
  }
  return literal + "}";
}

// Replaces what is stored of each of `accounts` with `clients` (their accounts, clients and
// ages, as arrays); the failure otherwise.
std::optional<SqlError> replace_stored(Lease& lease, const std::vector<std::string>& accounts,
                                       const SqlParams& clients) {
  // The delete and the insert share one transaction, so each account's stored list is replaced
  // whole; an account in `accounts` with no clients left only loses its rows.
  Transaction tx(lease);
  if (!tx.begun()) return tx.begin_error();
  const std::pair<const char*, SqlParams> statements[] = {
      {"delete from auth.known_clients where account_key = any($1::text[])",
       {array_literal(accounts)}},
      {"insert into auth.known_clients (account_key, client_key, signed_in_at) "
       "select a, c, now() - make_interval(secs => s) "
       "from unnest($1::text[], $2::text[], $3::float8[]) as t(a, c, s)",
       clients},
  };
  for (const auto& [sql, params] : statements) {
    if (auto done = tx.exec(sql, params); !done.ok()) return done.error();
  }
  if (auto committed = tx.commit(); !committed.ok()) return committed.error();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> load_known_clients(Service& service) {
  auto lease = service.pool.acquire();
  // Ages rather than times: the throttle counts on a clock of its own.
  auto stored = lease.exec(
      "select account_key, client_key, extract(epoch from now() - signed_in_at)::float8 "
      "from auth.known_clients where signed_in_at > now() - make_interval(hours => $1::int) "
      "order by signed_in_at",
      {known_hours()});
  if (!stored.ok()) return "cannot read the known clients: " + stored.error().message;
  const auto now = Clock::now();
  for (int row = 0; row < stored.rows(); ++row) {
    const auto account = key_digest(stored.text(row, 0));
    const auto client = key_digest(stored.text(row, 1));
    if (!account || !client) continue;
    // The age is in seconds before the database's now(); an age of 3600.5 puts the sign-in 3600.5
    // s before this throttle's now.
    const auto age = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::stod(std::string(stored.text(row, 2)))));
    service.auth_guard.account_sign_in.restore(*account, *client, now - age);
  }
  return std::nullopt;
}

void save_known_clients(Service& service) {
  const auto changed = service.auth_guard.account_sign_in.take_changed();
  if (changed.empty()) return;
  const auto now = Clock::now();
  // These are parallel arrays for unnest: account A with clients c1 and c2 gives accounts {A},
  // client_accounts {A,A}, clients {c1,c2} and two ages.
  std::vector<std::string> accounts, client_accounts, clients, ages;
  for (const auto& known : changed) {
    accounts.push_back(key_text(known.account));
    for (const auto& [client, signed_in] : known.clients) {
      client_accounts.push_back(accounts.back());
      clients.push_back(key_text(client));
      ages.push_back(std::to_string(std::chrono::duration<double>(now - signed_in).count()));
    }
  }
  auto lease = service.pool.acquire();
  if (auto failure = replace_stored(
          lease, accounts,
          {array_literal(client_accounts), array_literal(clients), array_literal(ages)})) {
    log(LogLevel::warn, kLogTargetBackend, "[MORV] known clients not stored: {}", failure->message);
    // take_changed emptied the changed set, so the accounts that failed are marked again and the
    // next call retries them.
    service.auth_guard.account_sign_in.mark_changed(changed);
  }
}

void sweep_known_clients(Service& service, const std::stop_token& stop) {
  auto lease = service.pool.acquire();
  const auto swept = delete_in_batches(lease, "auth.known_clients",
                                       "signed_in_at < now() - make_interval(hours => $1::int)",
                                       {known_hours()}, stop);
  if (const auto* error = std::get_if<SqlError>(&swept)) {
    log(LogLevel::warn, kLogTargetBackend, "[MORV] old known clients not swept: {}",
        error->message);
  }
}

}  // namespace morv::backend

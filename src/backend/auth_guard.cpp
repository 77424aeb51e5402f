/*
 * Holds the guards the sign-in path consults: a password hasher with a queue of waiting requests
 * and a decoy hash, and a sign-in throttle that lets a client which recently signed in to an
 * account keep trying once the account's shared failure bucket is empty. The throttle keeps
 * accounts in a most-recent-first list with a digest-keyed index, capped at max_accounts, and each
 * account has a few client places with their own bucket. remember and forget_all_but mark accounts
 * changed, take_changed hands those out for storage, and mark_changed puts back the ones not
 * saved, while restore reloads stored clients without marking them. AuthGuard builds every limiter
 * from the settings.
 */
#include "backend/auth_guard.h"

#include <algorithm>

#include "backend/crypto.h"

namespace morv::backend {

PasswordHasher::PasswordHasher(size_t at_once, std::array<size_t, 2> places,
                               std::chrono::milliseconds longest_wait)
    : queue_(at_once, places, longest_wait), decoy_(hash_password(random_token())) {}

std::string PasswordHasher::hash(std::string_view password) {
  return hash_password(password);
}

bool PasswordHasher::verify(std::string_view password, std::string_view stored) {
  return verify_password(password, stored);
}

// Runs a full verification against decoy_ and drops the result, so a request with no stored hash
// still spends one verification.
void PasswordHasher::verify_decoy(std::string_view password) {
  verify(password, decoy_);
}

SignInThrottle::SignInThrottle(RateLimit failures, KeyDigest digest, size_t max_accounts)
    : failures_(failures), max_accounts_(max_accounts), digest_(std::move(digest)) {}

std::optional<SignInThrottle::Locked> SignInThrottle::lock_keys(std::string_view account,
                                                                std::string_view client) {
  // A burst of zero or less turns client tracking off: callers treat nullopt as nothing to do, and
  // admit lets the request through. The aggregate's members initialize in order, so both digests
  // are computed before the mutex is taken.
  if (failures_.limit().burst <= 0) return std::nullopt;
  return Locked{digest_(account), digest_(client), std::unique_lock(mutex_)};
}

SignInThrottle::KnownClient* SignInThrottle::find_client(const KeyDigest::Digest& account,
                                                         const KeyDigest::Digest& client,
                                                         Clock::time_point now) {
  const auto found = index_.find(account);
  if (found == index_.end()) return nullptr;
  for (KnownClient& known : found->second->clients) {
    if (known.known && known.client == client && known.signed_in + kKnownFor >= now) return &known;
  }
  return nullptr;
}

void SignInThrottle::forget_stale(Clock::time_point now) {
  // Pops from the back only while the back entry is older than kKnownFor, and stops at the first
  // fresh one.
  while (!accounts_.empty() && accounts_.back().signed_in + kKnownFor < now) {
    index_.erase(accounts_.back().account);
    accounts_.pop_back();
  }
}

SignInThrottle::Admission SignInThrottle::admit(std::string_view account, std::string_view client,
                                                Clock::time_point now) {
  // The shared per-account bucket is taken first, without the mutex; the known-client check runs
  // only when it is empty. Example: a shared wait of 30s and a known client whose own bucket is
  // also empty with a wait of 10s give a wait of min(30s, 10s) = 10s.
  const auto wait = failures_.take(account, now);
  if (wait == Clock::duration::zero()) return {.admitted = true};
  auto keys = lock_keys(account, client);
  if (!keys) return {.admitted = true};
  forget_stale(now);
  KnownClient* known = find_client(keys->account, keys->client, now);
  if (!known) return {.wait = wait};
  const auto own_wait = known->failures.take(failures_.limit(), now);
  // on_client_allowance tells refund which bucket the token came from.
  if (own_wait == Clock::duration::zero()) return {.admitted = true, .on_client_allowance = true};
  return {.wait = std::min(wait, own_wait)};
}

void SignInThrottle::refund(const Admission& admission, std::string_view account,
                            std::string_view client, Clock::time_point now) {
  // A refund goes back to the bucket the admission took from; a client forgotten since then finds
  // nothing to refill.
  if (!admission.on_client_allowance) return failures_.give_back(account, now);
  auto keys = lock_keys(account, client);
  if (!keys) return;
  if (KnownClient* known = find_client(keys->account, keys->client, now)) {
    known->failures.give_back(failures_.limit(), now);
  }
}

void SignInThrottle::remember(std::string_view account, std::string_view client,
                              Clock::time_point now) {
  auto keys = lock_keys(account, client);
  if (!keys) return;
  forget_stale(now);
  remember_keys(keys->account, keys->client, now);
  // changed_ lists the accounts whose clients take_changed must hand to storage; restore adds
  // nothing to it because its data came from storage.
  changed_.insert(keys->account);
}

void SignInThrottle::restore(const KeyDigest::Digest& account, const KeyDigest::Digest& client,
                             Clock::time_point signed_in) {
  if (failures_.limit().burst <= 0) return;
  std::lock_guard lock(mutex_);
  remember_keys(account, client, signed_in);
}

void SignInThrottle::remember_keys(const KeyDigest::Digest& account,
                                   const KeyDigest::Digest& client, Clock::time_point signed_in) {
  auto found = index_.find(account);
  if (found == index_.end()) {
    // When the list is full, the account at the back, the one least recently moved to the front,
    // is dropped to make room.
    if (accounts_.size() >= max_accounts_) {
      index_.erase(accounts_.back().account);
      accounts_.pop_back();
    }
    accounts_.push_front(KnownAccount{account, signed_in, {}});
    found = index_.emplace(account, accounts_.begin()).first;
  } else {
    accounts_.splice(accounts_.begin(), accounts_, found->second);
    found->second->signed_in = signed_in;
  }
  if (KnownClient* known = find_client(account, client, signed_in)) {
    known->signed_in = signed_in;
    return;
  }
  // A new client takes a free place, else that of the client which signed in least recently.
  auto& clients = found->second->clients;
  KnownClient& place = *std::min_element(clients.begin(), clients.end(), [](auto& a, auto& b) {
    // Free places sort before known ones, and known ones sort by oldest signed_in, so the minimum
    // is a free place whenever one exists.
    return !a.known ? b.known : b.known && a.signed_in < b.signed_in;
  });
  // A newly placed client starts with a bucket holding the full burst.
  place = KnownClient{client, TokenBucket{failures_.limit().burst, signed_in}, signed_in, true};
}

bool SignInThrottle::knows(std::string_view account, std::string_view client,
                           Clock::time_point now) {
  auto keys = lock_keys(account, client);
  return keys && find_client(keys->account, keys->client, now) != nullptr;
}

void SignInThrottle::forget_all_but(std::string_view account, std::string_view client) {
  auto keys = lock_keys(account, client);
  if (!keys) return;
  const auto found = index_.find(keys->account);
  if (found == index_.end()) return;
  for (KnownClient& known : found->second->clients) {
    // Each other place is reset to an empty KnownClient, which frees it for the next
    // remember_keys.
    if (known.known && known.client != keys->client) known = KnownClient{};
  }
  changed_.insert(keys->account);
}

std::vector<SignInThrottle::KnownClients> SignInThrottle::take_changed() {
  std::lock_guard lock(mutex_);
  std::vector<KnownClients> changed;
  for (const auto& account : changed_) {
    // An account forgotten meanwhile keeps what storage holds until that grows old.
    const auto found = index_.find(account);
    if (found == index_.end()) continue;
    KnownClients& known = changed.emplace_back(KnownClients{account, {}});
    for (const KnownClient& client : found->second->clients) {
      if (client.known) known.clients.emplace_back(client.client, client.signed_in);
    }
  }
  // Clearing hands the list to the caller: if saving fails, it must pass the unsaved entries to
  // mark_changed, or those accounts are not offered again until they change anew.
  changed_.clear();
  return changed;
}

void SignInThrottle::mark_changed(const std::vector<KnownClients>& unsaved) {
  std::lock_guard lock(mutex_);
  for (const KnownClients& known : unsaved) changed_.insert(known.account);
}

size_t SignInThrottle::known_accounts() {
  std::lock_guard lock(mutex_);
  return accounts_.size();
}

AuthGuard::AuthGuard(const Settings& settings)
    : sign_in(settings.sign_in_limit),
      // Known clients are stored: their digests' secret must outlive the process.
      account_sign_in(settings.account_sign_in_limit,
                      KeyDigest(hmac_sha256(settings.jwt_secret, "known clients"))),
      recover(settings.recover_limit),
      verify(settings.verify_limit),
      link_opens(settings.verify_limit),
      email(settings.email_limit),
      password_change_users(settings.password_change_limit),
      password_change_clients(settings.password_change_limit),
      hasher(settings.password_hashes,
             {settings.password_hash_own_queue, settings.password_hash_queue},
             std::chrono::seconds(settings.password_hash_wait_seconds)) {}

}  // namespace morv::backend

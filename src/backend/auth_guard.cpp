#include "backend/auth_guard.h"

#include <algorithm>

#include "backend/crypto.h"

namespace morv::backend {

namespace {

// How long a client that signed in stays known to the account.
constexpr std::chrono::hours kKnownFor{24 * 30};

// Holds one hashing slot for its lifetime.
class Slot {
 public:
  explicit Slot(std::counting_semaphore<64>& slots) : slots_(slots) { slots_.acquire(); }
  ~Slot() { slots_.release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::counting_semaphore<64>& slots_;
};

}  // namespace

PasswordHasher::PasswordHasher(size_t at_once, size_t queue)
    : slots_(static_cast<std::ptrdiff_t>(at_once)),
      decoy_(hash_password(random_token())),
      queue_(queue) {}

PasswordHasher::Place PasswordHasher::enter(bool known_client) {
  std::atomic<size_t>& queued = known_client ? known_queued_ : others_queued_;
  const size_t ahead = queued.fetch_add(1);
  if (queue_ > 0 && ahead >= queue_) {
    queued.fetch_sub(1);
    return nullptr;
  }
  return Place(&queued);
}

std::string PasswordHasher::hash(std::string_view password) {
  const Slot slot(slots_);
  return hash_password(password);
}

bool PasswordHasher::verify(std::string_view password, std::string_view stored) {
  const Slot slot(slots_);
  return verify_password(password, stored);
}

void PasswordHasher::verify_decoy(std::string_view password) {
  verify(password, decoy_);
}

SignInThrottle::SignInThrottle(RateLimit failures, size_t max_accounts)
    : failures_(failures), max_accounts_(max_accounts) {}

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
  while (!accounts_.empty() && accounts_.back().signed_in + kKnownFor < now) {
    index_.erase(accounts_.back().account);
    accounts_.pop_back();
  }
}

SignInThrottle::Admission SignInThrottle::admit(std::string_view account, std::string_view client,
                                                Clock::time_point now) {
  if (failures_.limit().burst <= 0) return {.admitted = true};
  const auto wait = failures_.take(account, now);
  if (wait == Clock::duration::zero()) return {.admitted = true};
  const auto account_key = digest_(account);
  const auto client_key = digest_(client);
  std::lock_guard lock(mutex_);
  forget_stale(now);
  KnownClient* known = find_client(account_key, client_key, now);
  if (!known) return {.wait = wait};
  const auto own_wait = known->failures.take(failures_.limit(), now);
  if (own_wait == Clock::duration::zero()) return {.admitted = true, .on_client_allowance = true};
  return {.wait = std::min(wait, own_wait)};
}

void SignInThrottle::refund(const Admission& admission, std::string_view account,
                            std::string_view client, Clock::time_point now) {
  if (failures_.limit().burst <= 0) return;
  if (!admission.on_client_allowance) return failures_.give_back(account, now);
  const auto account_key = digest_(account);
  const auto client_key = digest_(client);
  std::lock_guard lock(mutex_);
  if (KnownClient* known = find_client(account_key, client_key, now)) {
    known->failures.give_back(failures_.limit(), now);
  }
}

void SignInThrottle::remember(std::string_view account, std::string_view client,
                              Clock::time_point now) {
  if (failures_.limit().burst <= 0) return;
  const auto account_key = digest_(account);
  const auto client_key = digest_(client);
  std::lock_guard lock(mutex_);
  forget_stale(now);
  auto found = index_.find(account_key);
  if (found == index_.end()) {
    if (accounts_.size() >= max_accounts_) {
      index_.erase(accounts_.back().account);
      accounts_.pop_back();
    }
    accounts_.push_front(KnownAccount{account_key, now, {}});
    found = index_.emplace(account_key, accounts_.begin()).first;
  } else {
    accounts_.splice(accounts_.begin(), accounts_, found->second);
    found->second->signed_in = now;
  }
  if (KnownClient* known = find_client(account_key, client_key, now)) {
    known->signed_in = now;
    return;
  }
  // A new client takes a free place, else that of the client which signed in least recently.
  auto& clients = found->second->clients;
  KnownClient& place = *std::min_element(clients.begin(), clients.end(), [](auto& a, auto& b) {
    return !a.known ? b.known : b.known && a.signed_in < b.signed_in;
  });
  place = KnownClient{client_key, TokenBucket{failures_.limit().burst, now}, now, true};
}

bool SignInThrottle::knows(std::string_view account, std::string_view client,
                           Clock::time_point now) {
  if (failures_.limit().burst <= 0) return false;
  const auto account_key = digest_(account);
  const auto client_key = digest_(client);
  std::lock_guard lock(mutex_);
  return find_client(account_key, client_key, now) != nullptr;
}

void SignInThrottle::forget_all_but(std::string_view account, std::string_view client) {
  if (failures_.limit().burst <= 0) return;
  const auto account_key = digest_(account);
  const auto client_key = digest_(client);
  std::lock_guard lock(mutex_);
  const auto found = index_.find(account_key);
  if (found == index_.end()) return;
  for (KnownClient& known : found->second->clients) {
    if (known.known && known.client != client_key) known = KnownClient{};
  }
}

size_t SignInThrottle::known_accounts() {
  std::lock_guard lock(mutex_);
  return accounts_.size();
}

AuthGuard::AuthGuard(const Settings& settings)
    : sign_in(settings.sign_in_limit),
      account_sign_in(settings.account_sign_in_limit),
      recover(settings.recover_limit),
      verify(settings.verify_limit),
      link_opens(settings.verify_limit),
      email(settings.email_limit),
      password_change_users(settings.password_change_limit),
      password_change_clients(settings.password_change_limit),
      hasher(settings.password_hashes, settings.password_hash_queue) {}

}  // namespace morv::backend

// What keeps the authentication routes from being used to guess passwords, flood mailboxes or
// exhaust the service: request throttles per client and per account, and a bound on how many
// password hashes (32 MiB of memory each) run at once.
#pragma once

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <unordered_map>

#include "backend/rate_limit.h"
#include "backend/settings.h"

namespace morv::backend {

class PasswordHasher {
 public:
  // At most `queue` requests (0: any number) wait for the hashes at once, hashing or not; sign-ins
  // from clients their accounts know have as many places again of their own, so a flood from
  // elsewhere never turns an owner away.
  PasswordHasher(size_t at_once, size_t queue);

  // A request's place in the queue, held while it hashes and given up when dropped; empty when
  // the queue is full. Every request that hashes takes one before anything else costs.
  struct LeaveQueue {
    void operator()(std::atomic<size_t>* queued) const { queued->fetch_sub(1); }
  };
  using Place = std::unique_ptr<std::atomic<size_t>, LeaveQueue>;
  [[nodiscard]] Place enter(bool known_client);

  // Each waits for a free slot first; callers hold no database connection meanwhile.
  std::string hash(std::string_view password);
  bool verify(std::string_view password, std::string_view stored);
  // Costs what checking a real account's password costs, for an address that has none.
  void verify_decoy(std::string_view password);

 private:
  std::counting_semaphore<64> slots_;
  std::string decoy_;
  size_t queue_;
  std::atomic<size_t> others_queued_{0};
  std::atomic<size_t> known_queued_{0};
};

// Wrong passwords allowed per account. Only a failed check spends the allowance, so whoever knows
// the password never does. Once others have spent it, each client address the account recently
// signed in from (or renewed a session from) keeps an allowance of its own, so the owner's
// password is still checked there while guesses from anywhere else wait for the account's
// allowance to come back.
class SignInThrottle {
 public:
  using Clock = RateLimiter::Clock;

  // What a password check was let through on; handed back to `succeeded` when it was right.
  struct Admission {
    bool admitted = false;
    bool on_client_allowance = false;
    Clock::duration wait{};  // when not admitted
  };

  // At most `max_accounts` accounts' known clients are held; the one that signed in least
  // recently makes room.
  explicit SignInThrottle(RateLimit failures, size_t max_accounts = 100000);

  Admission admit(std::string_view account, std::string_view client,
                  Clock::time_point now = Clock::now());
  // The password was right: it spends nothing.
  void refund(const Admission& admission, std::string_view account, std::string_view client,
              Clock::time_point now = Clock::now());
  // The client signed in to the account, or renewed one of its sessions.
  void remember(std::string_view account, std::string_view client,
                Clock::time_point now = Clock::now());

  // Whether the client signed in to the account (or renewed a session) in the last 30 days.
  bool knows(std::string_view account, std::string_view client,
             Clock::time_point now = Clock::now());
  // The account's password changed: whoever signed in with the old one from elsewhere is no
  // longer the account's own. Only `client`, which changed it, stays known.
  void forget_all_but(std::string_view account, std::string_view client);

  size_t known_accounts();

 private:
  static constexpr size_t kClientsPerAccount = 4;
  struct KnownClient {
    KeyDigest::Digest client{};
    TokenBucket failures{};
    Clock::time_point signed_in{};
    bool known = false;  // false for a free place
  };
  struct KnownAccount {
    KeyDigest::Digest account;
    Clock::time_point signed_in;
    std::array<KnownClient, kClientsPerAccount> clients;
  };
  using Accounts = std::list<KnownAccount>;  // most recently signed in first

  KnownClient* find_client(const KeyDigest::Digest& account, const KeyDigest::Digest& client,
                           Clock::time_point now);
  void forget_stale(Clock::time_point now);

  RateLimiter failures_;
  size_t max_accounts_;
  KeyDigest digest_;
  std::mutex mutex_;
  Accounts accounts_;
  std::unordered_map<KeyDigest::Digest, Accounts::iterator, KeyDigest::Hash> index_;
};

struct AuthGuard {
  explicit AuthGuard(const Settings& settings);

  RateLimiter sign_in;                  // per client: sign-ins and sign-ups
  SignInThrottle account_sign_in;       // per account: wrong passwords
  RateLimiter recover;                  // per client
  RateLimiter verify;                   // per client: made-up or spent links and codes
  RateLimiter link_opens;               // per live link
  RateLimiter email;                    // per address: confirmation and reset mails
  RateLimiter password_change_users;    // per user: new passwords
  RateLimiter password_change_clients;  // per client: new passwords
  PasswordHasher hasher;
};

}  // namespace morv::backend

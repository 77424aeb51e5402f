// What keeps the authentication routes from being used to guess passwords, flood mailboxes or
// exhaust the service: request throttles per client and per account, and turns at the password
// hashes (32 MiB of memory each), of which a few run at once.
#pragma once

#include <array>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "backend/hash_queue.h"
#include "backend/rate_limit.h"
#include "backend/settings.h"

namespace morv::backend {

class PasswordHasher {
 public:
  // `places` (an account's own lane, then everyone else's): see HashTurns.
  PasswordHasher(size_t at_once, std::array<size_t, 2> places,
                 std::chrono::milliseconds longest_wait);

  // A request's place among those that hash, held while it hashes and given up when dropped.
  // Every request that hashes takes one once its limits are checked, and its turn right before
  // its first hash, after its database lookups; the turns bound how many hashes run at once.
  using Place = HashQueue::Place;
  [[nodiscard]] Place enter(HashLane lane, std::string_view key) { return queue_.enter(lane, key); }

  // Each is called by a request whose place has taken its turn.
  std::string hash(std::string_view password);
  bool verify(std::string_view password, std::string_view stored);
  // Costs what checking a real account's password costs, for an address that has none.
  void verify_decoy(std::string_view password);

 private:
  HashQueue queue_;
  std::string decoy_;
};

// Wrong passwords allowed per account. Only a failed check spends the allowance, so whoever knows
// the password never does. Once others have spent it, each client address the account recently
// signed in from (or renewed a session from) keeps an allowance of its own, so the owner's
// password is still checked there while guesses from anywhere else wait for the account's
// allowance to come back.
class SignInThrottle {
 public:
  using Clock = RateLimiter::Clock;

  // How long a client that signed in stays known to the account.
  static constexpr std::chrono::hours kKnownFor{24 * 30};
  static constexpr size_t kClientsPerAccount = 4;

  // What a password check was let through on; handed back to `refund` when it was right.
  struct Admission {
    bool admitted = false;
    bool on_client_allowance = false;
    Clock::duration wait{};  // when not admitted
  };

  // At most `max_accounts` accounts' known clients are held; the one that signed in least
  // recently makes room. Accounts and clients are held as digests under `digest`, which must
  // outlive the process for the lists to be stored.
  SignInThrottle(RateLimit failures, KeyDigest digest, size_t max_accounts = 100000);
  explicit SignInThrottle(RateLimit failures, size_t max_accounts = 100000)
      : SignInThrottle(failures, KeyDigest(), max_accounts) {}

  Admission admit(std::string_view account, std::string_view client,
                  Clock::time_point now = Clock::now());
  // The password was right, or was never checked: it spends nothing.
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

  // An account's known clients as storage keeps them: digests, and when each last signed in.
  struct KnownClients {
    KeyDigest::Digest account;
    std::vector<std::pair<KeyDigest::Digest, Clock::time_point>> clients;
  };
  // Every account whose known clients changed since the last call, with all of them.
  std::vector<KnownClients> take_changed();
  // Those that storage did not take are written again with the next change.
  void mark_changed(const std::vector<KnownClients>& unsaved);
  // A known client read back from storage; the oldest first.
  void restore(const KeyDigest::Digest& account, const KeyDigest::Digest& client,
               Clock::time_point signed_in);

  size_t known_accounts();

 private:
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

  // The digests of an account and a client, taken with the lock on the lists; nothing when the
  // throttle is off.
  struct Locked {
    KeyDigest::Digest account;
    KeyDigest::Digest client;
    std::unique_lock<std::mutex> lock;
  };
  std::optional<Locked> lock_keys(std::string_view account, std::string_view client);

  KnownClient* find_client(const KeyDigest::Digest& account, const KeyDigest::Digest& client,
                           Clock::time_point now);
  void remember_keys(const KeyDigest::Digest& account, const KeyDigest::Digest& client,
                     Clock::time_point signed_in);
  void forget_stale(Clock::time_point now);

  RateLimiter failures_;
  size_t max_accounts_;
  KeyDigest digest_;
  std::mutex mutex_;
  Accounts accounts_;
  std::unordered_map<KeyDigest::Digest, Accounts::iterator, KeyDigest::Hash> index_;
  std::unordered_set<KeyDigest::Digest, KeyDigest::Hash> changed_;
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

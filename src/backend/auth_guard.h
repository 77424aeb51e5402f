// What keeps the authentication routes from being used to guess passwords, flood mailboxes or
// exhaust the service: request throttles per client and per account, and a bound on how many
// password hashes (32 MiB of memory each) run at once.
#pragma once

#include <semaphore>
#include <string>
#include <string_view>

#include "backend/rate_limit.h"
#include "backend/settings.h"

namespace morv::backend {

class PasswordHasher {
 public:
  explicit PasswordHasher(size_t at_once);

  // Each waits for a free slot first; callers hold no database connection meanwhile.
  std::string hash(std::string_view password);
  bool verify(std::string_view password, std::string_view stored);
  // Costs what checking a real account's password costs, for an address that has none.
  void verify_decoy(std::string_view password);

 private:
  std::counting_semaphore<64> slots_;
  std::string decoy_;
};

struct AuthGuard {
  explicit AuthGuard(const Settings& settings);

  RateLimiter sign_in;          // per client: sign-ins and sign-ups
  RateLimiter account_sign_in;  // per account: password sign-ins
  RateLimiter recover;          // per client
  RateLimiter verify;           // per client: e-mail links and code exchanges
  RateLimiter email;            // per address: confirmation and reset mails
  PasswordHasher hasher;
};

}  // namespace morv::backend

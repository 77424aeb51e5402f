// Token buckets keyed by text (a client address, an account, a mail address), one set per kind
// of request. A key's bucket refills continuously, so a throttled user is only ever slowed down,
// never locked out.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morv::backend {

struct RateLimit {
  double burst = 0;       // requests allowed at once; 0 switches the limit off
  double per_second = 0;  // how fast the allowance comes back
};

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `max_keys` bounds the memory one flood of distinct keys can take: when it is reached, the
  // buckets that have refilled completely (they hold no state worth keeping) are dropped, and
  // if none has, new keys are refused until one does.
  explicit RateLimiter(RateLimit limit, size_t max_keys = 100000)
      : limit_(limit), max_keys_(max_keys) {}

  // Takes one request's token from `key`'s bucket. Zero when there was one; otherwise how long
  // until there will be, and nothing is taken.
  Clock::duration take(std::string_view key, Clock::time_point now = Clock::now());

  const RateLimit& limit() const { return limit_; }

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  double refilled(const Bucket& bucket, Clock::time_point now) const;
  void drop_full_buckets(Clock::time_point now);

  RateLimit limit_;
  size_t max_keys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// Whole seconds a client should wait, at least 1, for a Retry-After header.
long retry_after_seconds(RateLimiter::Clock::duration wait);

}  // namespace morv::backend

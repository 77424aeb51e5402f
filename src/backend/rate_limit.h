// Token buckets keyed by text (a client address, an account, a mail address), one set per kind
// of request. A key's bucket refills continuously, so a throttled user is only ever slowed down,
// never locked out.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace morv::backend {

struct RateLimit {
  double burst = 0;       // requests allowed at once; 0 switches the limit off
  double per_second = 0;  // how fast the allowance comes back
};

// A short fixed-size stand-in for a key of any length: a digest keyed with a secret of its own,
// so that however long the keys a client sends, each costs the same few bytes, and nobody can
// choose keys that collide. The secret is random unless given: digests that are stored need one
// that outlives the process.
class KeyDigest {
 public:
  using Digest = std::array<unsigned char, 16>;
  struct Hash {
    size_t operator()(const Digest& digest) const {
      size_t value;
      std::memcpy(&value, digest.data(), sizeof value);
      return value;
    }
  };

  KeyDigest();
  explicit KeyDigest(std::string secret) : secret_(std::move(secret)) {}
  Digest operator()(std::string_view key) const;

 private:
  std::string secret_;
};

// One key's allowance.
struct TokenBucket {
  using Clock = std::chrono::steady_clock;

  double tokens;
  Clock::time_point updated;

  // The tokens held at `now`, refilled since the last change.
  double level(const RateLimit& limit, Clock::time_point now) const;
  // Takes `cost` tokens: zero when there were as many; otherwise how long until there will be,
  // and nothing is taken.
  Clock::duration take(const RateLimit& limit, Clock::time_point now, double cost = 1);
  void give_back(const RateLimit& limit, Clock::time_point now);
};

class RateLimiter {
 public:
  using Clock = TokenBucket::Clock;

  // At most `max_keys` buckets are held. Buckets that have refilled completely hold nothing
  // worth keeping and are forgotten as time goes by; when the table is full all the same, the
  // fullest buckets make room, so that a new key always gets its allowance and the buckets that
  // are spent, the ones that hold anybody back, are the last to go.
  explicit RateLimiter(RateLimit limit, size_t max_keys = 100000)
      : limit_(limit), max_keys_(max_keys) {}

  // Takes one request's token from `key`'s bucket. Zero when there was one; otherwise how long
  // until there will be, and nothing is taken.
  Clock::duration take(std::string_view key, Clock::time_point now = Clock::now());
  // The same for a request that costs `cost` tokens (its bytes, say).
  Clock::duration take(std::string_view key, double cost, Clock::time_point now = Clock::now());

  // Returns the token `take` took for `key`, for a request that turned out not to count.
  void give_back(std::string_view key, Clock::time_point now = Clock::now());

  // How many keys have a bucket.
  size_t size();

  const RateLimit& limit() const { return limit_; }

 private:
  void forget_full_buckets(Clock::time_point now);
  void make_room(Clock::time_point now);

  RateLimit limit_;
  size_t max_keys_;
  KeyDigest digest_;
  std::mutex mutex_;
  std::unordered_map<KeyDigest::Digest, TokenBucket, KeyDigest::Hash> buckets_;
  Clock::time_point next_sweep_{};
};

// Whole seconds a client should wait, at least 1, for a Retry-After header.
long retry_after_seconds(RateLimiter::Clock::duration wait);

}  // namespace morv::backend

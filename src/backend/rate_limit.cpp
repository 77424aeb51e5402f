/*
 * Per-key token-bucket rate limiting. RateLimiter maps a keyed HMAC digest of each key to a
 * TokenBucket, all under one mutex; take refills the bucket from the elapsed time, then returns
 * zero when the cost fits or else the wait until it would. A bucket that has refilled to burst is
 * the same as a new one, so periodic sweeps drop it, and make_room evicts the fullest buckets once
 * the map holds max_keys_. retry_after_seconds turns a wait into whole seconds.
 */
#include "backend/rate_limit.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "backend/crypto.h"

namespace morv::backend {

namespace {

// How often the buckets that have refilled are forgotten.
constexpr std::chrono::seconds kSweepInterval{60};

// duration_cast truncates, so 0.25 s becomes 250 ms on a millisecond clock.
RateLimiter::Clock::duration seconds(double value) {
  return std::chrono::duration_cast<RateLimiter::Clock::duration>(
      std::chrono::duration<double>(value));
}

}  // namespace

// A fresh 32-byte secret per instance; the map holds only digests, never the raw keys such as
// addresses.
KeyDigest::KeyDigest() : secret_(random_bytes(32)) {}

KeyDigest::Digest KeyDigest::operator()(std::string_view key) const {
  const std::string mac = hmac_sha256(secret_, key);
  Digest digest;
  std::memcpy(digest.data(), mac.data(), digest.size());
  return digest;
}

double TokenBucket::level(const RateLimit& limit, Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - updated).count();
  // Refill is elapsed time × per_second, capped at burst; a clock running backwards adds nothing.
  // With burst 5, tokens 1 and rate 0.5/s, after 4 s the level is 3.
  return std::min(limit.burst, tokens + std::max(0.0, elapsed) * limit.per_second);
}

TokenBucket::Clock::duration TokenBucket::take(const RateLimit& limit, Clock::time_point now,
                                               double cost) {
  tokens = level(limit, now);
  updated = now;
  if (tokens >= cost) {
    tokens -= cost;
    return Clock::duration::zero();
  }
  // With no refill the wait never ends, so 24 hours is reported.
  if (limit.per_second <= 0) return std::chrono::hours(24);
  // With cost 1, tokens 0.4 and rate 0.1/s, the wait is 6 s.
  return seconds((cost - tokens) / limit.per_second);
}

void TokenBucket::give_back(const RateLimit& limit, Clock::time_point now) {
  tokens = std::min(limit.burst, level(limit, now) + 1);
  updated = now;
}

void RateLimiter::forget_full_buckets(Clock::time_point now) {
  std::erase_if(buckets_,
                [&](const auto& entry) { return entry.second.level(limit_, now) >= limit_.burst; });
  next_sweep_ = now + kSweepInterval;
}

void RateLimiter::make_room(Clock::time_point now) {
  forget_full_buckets(now);
  if (buckets_.size() < max_keys_) return;
  // An eighth goes at once, so that a flood of new keys pays for this scan once per many keys.
  // An evicted bucket comes back full, so the fullest go first: to give a spent key its
  // allowance back early, a flood would have to spend more than that key has on every other.
  struct Candidate {
    double tokens;
    Clock::time_point updated;
    KeyDigest::Digest key;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(buckets_.size());
  for (const auto& [key, bucket] : buckets_) {
    candidates.push_back({bucket.level(limit_, now), bucket.updated, key});
  }
  // At least one bucket goes, even when max_keys_ is under 8.
  const size_t evicted = std::max<size_t>(1, max_keys_ / 8);
  std::nth_element(candidates.begin(),
                   candidates.begin() + static_cast<std::ptrdiff_t>(evicted - 1), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     // The most tokens sort first; on a tie, the bucket updated longest ago sorts
                     // first.
                     return a.tokens != b.tokens ? a.tokens > b.tokens : a.updated < b.updated;
                   });
  for (size_t i = 0; i < evicted; ++i) buckets_.erase(candidates[i].key);
}

RateLimiter::Clock::duration RateLimiter::take(std::string_view key, Clock::time_point now) {
  return take(key, 1, now);
}

RateLimiter::Clock::duration RateLimiter::take(std::string_view key, double cost,
                                               Clock::time_point now) {
  // A burst of zero or less turns limiting off.
  if (limit_.burst <= 0) return Clock::duration::zero();
  // The digest is computed before taking the lock, keeping the HMAC out of the critical section.
  const auto digest = digest_(key);
  std::lock_guard lock(mutex_);
  if (now >= next_sweep_) forget_full_buckets(now);
  auto found = buckets_.find(digest);
  if (found == buckets_.end()) {
    if (buckets_.size() >= max_keys_) make_room(now);
    // A new bucket starts full, then pays this cost.
    found = buckets_.emplace(digest, TokenBucket{limit_.burst, now}).first;
  }
  return found->second.take(limit_, now, cost);
}

void RateLimiter::give_back(std::string_view key, Clock::time_point now) {
  if (limit_.burst <= 0) return;
  const auto digest = digest_(key);
  std::lock_guard lock(mutex_);
  // A bucket forgotten meanwhile was full already.
  if (auto found = buckets_.find(digest); found != buckets_.end()) {
    found->second.give_back(limit_, now);
  }
}

size_t RateLimiter::size() {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

long retry_after_seconds(RateLimiter::Clock::duration wait) {
  const double value = std::chrono::duration<double>(wait).count();
  // Rounds up with a floor of 1: 0.2 s gives 1, 2.1 s gives 3, and zero also gives 1.
  return std::max(1L, static_cast<long>(std::ceil(value)));
}

}  // namespace morv::backend

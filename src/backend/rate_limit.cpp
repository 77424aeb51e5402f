#include "backend/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace morv::backend {

double RateLimiter::refilled(const Bucket& bucket, Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
  return std::min(limit_.burst, bucket.tokens + std::max(0.0, elapsed) * limit_.per_second);
}

void RateLimiter::drop_full_buckets(Clock::time_point now) {
  std::erase_if(buckets_,
                [&](const auto& entry) { return refilled(entry.second, now) >= limit_.burst; });
}

RateLimiter::Clock::duration RateLimiter::take(std::string_view key, Clock::time_point now) {
  if (limit_.burst <= 0) return Clock::duration::zero();
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(std::string(key));
  if (found == buckets_.end()) {
    if (buckets_.size() >= max_keys_) drop_full_buckets(now);
    if (buckets_.size() >= max_keys_) {
      // Every bucket is in use: a new key waits as long as a spent bucket would.
      return std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / std::max(limit_.per_second, 1e-9)));
    }
    found = buckets_.emplace(std::string(key), Bucket{limit_.burst, now}).first;
  }
  Bucket& bucket = found->second;
  bucket.tokens = refilled(bucket, now);
  bucket.updated = now;
  if (bucket.tokens >= 1) {
    bucket.tokens -= 1;
    return Clock::duration::zero();
  }
  if (limit_.per_second <= 0) return std::chrono::hours(24);
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>((1 - bucket.tokens) / limit_.per_second));
}

long retry_after_seconds(RateLimiter::Clock::duration wait) {
  const double seconds = std::chrono::duration<double>(wait).count();
  return std::max(1L, static_cast<long>(std::ceil(seconds)));
}

}  // namespace morv::backend

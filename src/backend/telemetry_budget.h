// The allowance that every anonymous reporter shares: rows and bytes a minute, refilled
// continuously, so that no number of client addresses can store more than it lets through.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>

#include "backend/settings.h"

namespace morv::backend {

class SharedTelemetryAllowance {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SharedTelemetryAllowance(const TelemetryBudget& budget);

  // Takes one row of `bytes`. Zero when there was room; otherwise how long until there will
  // be, and nothing is taken.
  Clock::duration take(size_t bytes, Clock::time_point now = Clock::now());

 private:
  double rows_per_minute_;
  double bytes_per_minute_;
  std::mutex mutex_;
  double rows_;
  double bytes_;
  Clock::time_point updated_;
};

}  // namespace morv::backend

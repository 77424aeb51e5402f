/*
 * Shares two balances, rows and bytes, between every caller. Each starts full at one minute's
 * worth and refills in proportion to elapsed time, capped at that amount. take refills both
 * balances under the mutex. It then either returns the longer of the two waits, or spends one row
 * and the bytes.
 */
#include "backend/telemetry_budget.h"

#include <algorithm>

namespace morv::backend {

namespace {

// How long until `have` of an allowance refilled at `per_minute` reaches `need`; zero when it
// has, or when the allowance is off.
std::chrono::duration<double> time_until(double have, double need, double per_minute) {
  if (per_minute <= 0 || have >= need) return std::chrono::duration<double>::zero();
  // Example: 0.5 rows held, 1 needed, at 30 a minute gives 0.5 × 60 / 30 = 1 second.
  return std::chrono::duration<double>((need - have) * 60 / per_minute);
}

}  // namespace

SharedTelemetryAllowance::SharedTelemetryAllowance(const TelemetryBudget& budget)
    : rows_per_minute_(static_cast<double>(budget.rows_per_minute)),
      bytes_per_minute_(static_cast<double>(budget.bytes_per_minute)),
      rows_(rows_per_minute_),
      bytes_(bytes_per_minute_),
      updated_(Clock::now()) {}

SharedTelemetryAllowance::Clock::duration SharedTelemetryAllowance::take(size_t bytes,
                                                                         Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // An earlier `now` from a racing caller counts as zero elapsed, and updated_ never moves
  // backwards.
  const double minutes = std::max(0.0, std::chrono::duration<double>(now - updated_).count() / 60);
  updated_ = std::max(updated_, now);
  rows_ = std::min(rows_per_minute_, rows_ + minutes * rows_per_minute_);
  bytes_ = std::min(bytes_per_minute_, bytes_ + minutes * bytes_per_minute_);
  const auto wait = std::max(time_until(rows_, 1, rows_per_minute_),
                             time_until(bytes_, static_cast<double>(bytes), bytes_per_minute_));
  // Rounded up, so a caller who waits the returned time does not come back a fraction early.
  if (wait > wait.zero()) return std::chrono::ceil<Clock::duration>(wait);
  // A balance whose rate is zero is off and is never spent.
  if (rows_per_minute_ > 0) rows_ -= 1;
  if (bytes_per_minute_ > 0) bytes_ -= static_cast<double>(bytes);
  return Clock::duration::zero();
}

}  // namespace morv::backend

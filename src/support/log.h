// Levelled logger writing one record per line to standard error, filtered like
// `MORV_LOG=info,morv_desktop::reconciler=debug/regex` and coloured per `MORV_LOG_STYLE`.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace morv {

enum class LogLevel { off = 0, error, warn, info, debug, trace };

inline constexpr std::string_view kLogTarget = "morv_desktop";
inline constexpr std::string_view kLogTargetReconciler = "morv_desktop::reconciler";
inline constexpr std::string_view kLogTargetGpu = "morv_desktop::gpu_engine";

// Installs the process's logger from MORV_LOG and MORV_LOG_STYLE. Call once, before any other
// thread starts; the logger is read-only afterwards.
void install_logger_from_env();

// Installs a logger from explicit settings (null or empty filter: errors only).
void install_logger(const char* filter, const char* style);

// Cheap test run before any formatting.
bool log_enabled(LogLevel level, std::string_view target);

void log_record(LogLevel level, std::string_view target, std::string_view message);

template <typename... Args>
void log(LogLevel level, std::string_view target, fmt::format_string<Args...> format,
         Args&&... args) {
  if (!log_enabled(level, target)) return;
  log_record(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace morv

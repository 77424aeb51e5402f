/*
 * Builds the process logger from a filter spec and writes levelled records to standard error. The
 * spec is split at its single '/' into comma-separated directives and an optional RE2 message
 * filter. install_logger sorts the directives by target length, notes the most verbose level for a
 * quick reject, picks colour and swaps the result into g_logger. log_enabled answers from the
 * longest directive target that prefixes the record's target, and log_record adds the regex test,
 * a UTC timestamp and the layout.
 */
#include "support/log.h"

#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morv {

namespace {

struct Directive {
  std::string target;  // empty: every target
  LogLevel level = LogLevel::error;
};

struct Logger {
  std::vector<Directive> directives;  // ascending target length: the last match is the longest
  std::unique_ptr<RE2> message_filter;
  // The highest level of any directive. The enum grows more verbose upward, so a level above this
  // one is rejected before the directives are scanned.
  LogLevel most_verbose = LogLevel::error;
  bool colour = false;
};

// The logger is installed once, before other threads start, and only read afterwards.
Logger* g_logger = nullptr;

// Only the input's case is ignored; it is compared against the lowercase table, so "WARN" and
// "Warn" both give warn.
std::optional<LogLevel> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
      {"off", LogLevel::off},   {"error", LogLevel::error}, {"warn", LogLevel::warn},
      {"info", LogLevel::info}, {"debug", LogLevel::debug}, {"trace", LogLevel::trace}};
  for (auto [name, level] : kLevels) {
    if (text.size() == name.size() &&
        std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return level;
    }
  }
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

void warn_spec(const std::string& reason) {
  std::fprintf(stderr, "warning: %s, ignoring it\n", reason.c_str());
}

// Each comma-separated piece becomes one directive. "info" sets the level for every target, and a
// bare word that is no level ("morv_desktop::gpu_engine") enables that target at trace. "x=debug"
// sets x and "x=" means trace. Pieces like "x=a=b" or "x=loud" are warned about and dropped.
void parse_directives(std::string_view list, std::vector<Directive>& out) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view part = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    // Empty pieces, such as those from ",," or a trailing comma, add nothing.
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        out.push_back({"", *level});
      } else {
        out.push_back({std::string(part), LogLevel::trace});
      }
      continue;
    }
    const std::string_view target = part.substr(0, eq);
    const std::string_view level_text = trim(part.substr(eq + 1));
    if (level_text.find('=') != std::string_view::npos) {
      warn_spec(fmt::format("invalid logging spec '{}'", part));
      continue;
    }
    if (level_text.empty()) {
      out.push_back({std::string(target), LogLevel::trace});
    } else if (auto level = parse_level(level_text)) {
      out.push_back({std::string(target), *level});
    } else {
      warn_spec(fmt::format("invalid logging spec '{}'", part));
    }
  }
}

// Names are padded to five characters so the records line up.
const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "ERROR";
    case LogLevel::warn:
      return "WARN ";
    case LogLevel::info:
      return "INFO ";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::trace:
      return "TRACE";
    case LogLevel::off:
      break;
  }
  return "";
}

const char* level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "\x1b[31m";
    case LogLevel::warn:
      return "\x1b[33m";
    case LogLevel::info:
      return "\x1b[32m";
    case LogLevel::debug:
      return "\x1b[34m";
    case LogLevel::trace:
      return "\x1b[36m";
    case LogLevel::off:
      break;
  }
  return "";
}

// write may accept only part of the text, so the loop resends the remainder until all of it is
// out.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;  // nowhere to report a failing standard error
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void install_logger(const char* filter, const char* style) {
  auto logger = std::make_unique<Logger>();
  std::string_view spec = filter ? filter : "";
  if (!spec.empty()) {
    const size_t slash = spec.find('/');
    // A second '/' makes the whole spec void, which leaves the errors-only default added below.
    if (slash != std::string_view::npos && spec.find('/', slash + 1) != std::string_view::npos) {
      warn_spec(fmt::format("invalid logging spec '{}' (too many '/'s)", spec));
    } else {
      parse_directives(spec.substr(0, slash), logger->directives);
      if (slash != std::string_view::npos) {
        // Quiet keeps RE2 from logging its own compile errors. A bad pattern is reported once
        // here, and the directives stay in force without a filter.
        auto regex = std::make_unique<RE2>(spec.substr(slash + 1), RE2::Quiet);
        if (regex->ok()) {
          logger->message_filter = std::move(regex);
        } else {
          warn_spec(fmt::format("invalid regex filter - {}", regex->error()));
        }
      }
    }
  }
  if (logger->directives.empty()) logger->directives.push_back({"", LogLevel::error});
  // The sort is stable, so directives of equal length keep spec order. The reverse scan in
  // log_enabled then meets the later of two duplicates first, so "info,warn" logs at warn.
  std::stable_sort(
      logger->directives.begin(), logger->directives.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() < b.target.size(); });
  for (const auto& d : logger->directives) {
    logger->most_verbose = std::max(logger->most_verbose, d.level);
  }
  const std::string_view colour = style ? style : "";
  // "always" and "never" force colour on or off; any other value colours only when standard error
  // is a terminal.
  logger->colour = colour == "always" ? true : colour == "never" ? false : ::isatty(2) == 1;
  delete g_logger;
  g_logger = logger.release();
}

void install_logger_from_env() {
  install_logger(std::getenv("MORV_LOG"), std::getenv("MORV_LOG_STYLE"));
}

// Scanning from the longest target, the first prefix match decides. With
// "error,morv_desktop::reconciler=debug", a debug record for the reconciler passes, but one for
// "morv_desktop::gpu_engine" falls to the empty target's error level. Prefixes are plain text, so
// a target also covers any longer name that begins with it.
bool log_enabled(LogLevel level, std::string_view target) {
  if (!g_logger || level > g_logger->most_verbose || level == LogLevel::off) return false;
  const auto& directives = g_logger->directives;
  for (auto it = directives.rbegin(); it != directives.rend(); ++it) {
    if (target.starts_with(it->target)) return level <= it->level;
  }
  // Reached only when no directive has the empty target and none prefixes this one.
  return false;
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level, target)) return;
  // PartialMatch lets the pattern match anywhere in the message.
  if (g_logger->message_filter && !RE2::PartialMatch(message, *g_logger->message_filter)) return;

  char time_text[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%SZ", &utc);

  std::string record;
  record.reserve(message.size() + 64);
  const bool colour = g_logger->colour;
  record += colour ? "\x1b[2m[\x1b[0m" : "[";
  record += time_text;
  record += ' ';
  if (colour) record += level_colour(level);
  record += level_name(level);
  if (colour) record += "\x1b[0m";
  record += ' ';
  record += target;
  record += colour ? "\x1b[2m]\x1b[0m " : "] ";
  // Each line after the first is indented four spaces, so a multi-line message reads as one
  // record.
  for (char c : message) {
    record += c;
    if (c == '\n') record += "    ";
  }
  record += '\n';
  write_all(2, record);
}

}  // namespace morv

/*
 * Tests the logger set up by install_logger: how a filter string decides what log_enabled passes,
 * which filter parts are warned about and skipped, the layout of written records, and the message
 * filter and colour setting. Standard error is sent to a temporary file to see what is written.
 * Each install replaces the global setting, so every case installs its own, and the last test
 * returns to the unset one.
 */
#include "support/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace morv {
namespace {

// Runs `body` with standard error sent to a file and returns what was written.
template <typename Body>
std::string capture_stderr(Body body) {
  // Flushing before and after the swap keeps buffered output on the descriptor it was meant for.
  std::fflush(stderr);
  // mkstemp fills in the X's and opens the file. Descriptor 2 is saved, pointed at the file, and
  // restored afterwards.
  char path[] = "/tmp/morv-log-XXXXXX";
  const int fd = mkstemp(path);
  const int saved = dup(2);
  dup2(fd, 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  return text.str();
}

// An unset filter passes only errors, and an empty one passes nothing. A target with no level, or
// an empty one, passes everything for it. Targets match by plain prefix, so morv covers
// morv_desktop. With only target parts, other targets pass nothing, and the most specific matching
// part wins.
TEST(Log, FilterDecidesByLongestMatchingTarget) {
  struct Case {
    const char* filter;
    LogLevel level;
    std::string_view target;
    bool enabled;
  } cases[] = {
      {nullptr, LogLevel::error, kLogTarget, true},
      {nullptr, LogLevel::warn, kLogTarget, false},
      {"", LogLevel::info, kLogTarget, false},
      {"info", LogLevel::info, kLogTargetReconciler, true},
      {"info", LogLevel::debug, kLogTarget, false},
      {"INFO", LogLevel::info, kLogTarget, true},
      {"morv_desktop=info", LogLevel::info, kLogTarget, true},
      {"morv_desktop=info", LogLevel::info, "other", false},
      {"morv_desktop=info", LogLevel::error, "other", false},
      {"morv_desktop::reconciler=debug", LogLevel::debug, kLogTargetReconciler, true},
      {"morv_desktop::reconciler=debug", LogLevel::error, kLogTarget, false},
      {"warn,morv_desktop::gpu_engine=off", LogLevel::error, kLogTargetGpu, false},
      {"warn,morv_desktop::gpu_engine=off", LogLevel::warn, kLogTargetReconciler, true},
      {"morv_desktop", LogLevel::trace, kLogTargetGpu, true},
      {"morv_desktop=", LogLevel::trace, kLogTarget, true},
      {"error,morv=trace", LogLevel::trace, kLogTarget, true},  // plain prefix of the target
      {"off", LogLevel::error, kLogTarget, false},
      {"info/a/b", LogLevel::info, kLogTarget, false},  // ignored whole: errors only
      {"info/a/b", LogLevel::error, kLogTarget, true},
      {"=x=y", LogLevel::error, kLogTarget, true},  // nothing readable: errors only
  };
  for (const auto& c : cases) {
    // Warnings raised by the filter land in the captured file instead of the test output.
    capture_stderr([&] { install_logger(c.filter, "never"); });
    EXPECT_EQ(log_enabled(c.level, c.target), c.enabled)
        << (c.filter ? c.filter : "(unset)") << " " << c.target;
  }
}

TEST(Log, UnreadablePartsAreReportedAndSkipped) {
  struct Case {
    const char* filter;
    const char* warning;
  } cases[] = {
      {"info/a/b", "warning: invalid logging spec 'info/a/b' (too many '/'s), ignoring it\n"},
      {"morv_desktop=loud,info",
       "warning: invalid logging spec 'morv_desktop=loud', ignoring it\n"},
      {"a=b=c", "warning: invalid logging spec 'a=b=c', ignoring it\n"},
      {"info/(", nullptr},
  };
  for (const auto& c : cases) {
    // A bad level skips only its own part; the check after the loop shows that info still applies.
    // A bad regex after the slash gives a warning of which only the start is fixed.
    const std::string written = capture_stderr([&] { install_logger(c.filter, "never"); });
    if (c.warning) {
      EXPECT_EQ(written, c.warning);
    } else {
      EXPECT_EQ(written.rfind("warning: invalid regex filter - ", 0), 0u) << written;
    }
  }
  capture_stderr([] { install_logger("morv_desktop=loud,info", "never"); });
  EXPECT_TRUE(log_enabled(LogLevel::info, kLogTarget));
}

TEST(Log, RecordLayoutAndIndentedContinuationLines) {
  install_logger("info", "never");
  const std::string written = capture_stderr([] {
    log(LogLevel::info, kLogTarget, "[MORV] scan_local_folder: path={}, hashes={}", "/data", true);
    log(LogLevel::warn, kLogTargetGpu, "first\nsecond");
    log(LogLevel::debug, kLogTarget, "not written");
  });
  // Timestamps vary, so the regex fixes only the shape: UTC time to seconds, the level padded to
  // five characters, the target, the message with its {} filled in order, and continuation lines
  // indented by four spaces. The debug record is absent because the filter is info.
  const std::regex expected(
      R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ INFO  morv_desktop\] \[MORV\] scan_local_folder: path=/data, hashes=true
\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ WARN  morv_desktop::gpu_engine\] first
    second
)");
  EXPECT_TRUE(std::regex_match(written, expected)) << written;
}

TEST(Log, MessageFilterAndColour) {
  // The part after the slash is a regex searched in each message, so only the record containing
  // "absent" is written. "always" forces colour even though standard error is a file.
  install_logger("info/absent", "always");
  const std::string written = capture_stderr([] {
    log(LogLevel::info, kLogTarget, "L0 Bloom: 0 source files marked absent");
    log(LogLevel::info, kLogTarget, "native_reconcile: 1 source");
  });
  EXPECT_NE(written.find("\x1b[32mINFO \x1b[0m"), std::string::npos) << written;
  EXPECT_NE(written.find("\x1b[2m[\x1b[0m"), std::string::npos);
  EXPECT_NE(written.find("marked absent"), std::string::npos);
  EXPECT_EQ(written.find("native_reconcile"), std::string::npos);

  // Upper-case ALWAYS is automatic; standard error is a file here, so no colour.
  install_logger("info", "ALWAYS");
  const std::string plain = capture_stderr([] { log(LogLevel::info, kLogTarget, "x"); });
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // Returns to the unset setting so that later tests do not inherit this filter.
  install_logger(nullptr, nullptr);
}

}  // namespace
}  // namespace morv

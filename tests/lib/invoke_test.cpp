/*
 * Drives invoke_handler, which takes a command name, arguments as JSON text or bytes, and an event
 * sink. It returns no outcome for an unknown name, and otherwise an outcome holding an ok flag and
 * a text. The helper call wraps JSON text and records events, so each test can pin the exact error
 * text, the events sent and the report. The tests cover argument decoding and JSON
 * well-formedness, the nesting limit, the order of native_reconcile's events and report, a failed
 * allocation answered as text, and replayed fuzzer inputs.
 */
#include "lib/invoke.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morv {
namespace {

// Keeps every event as a name and payload pair in the order it was emitted, and accepts each one.
struct RecordedEvents : EventSink {
  std::vector<std::pair<std::string, std::string>> events;
  bool emit(std::string_view event, std::string_view payload) override {
    events.emplace_back(event, payload);
    return true;
  }
};

// Without a sink, events go to a local recorder that is dropped on return.
std::optional<InvokeOutcome> call(std::string_view command, std::string_view json,
                                  RecordedEvents* sink = nullptr) {
  RecordedEvents local;
  return invoke_handler(command, {InvokeArgs::Kind::json, json}, sink ? *sink : local);
}

// Names match only exactly. A different case, a trailing space or newline, a missing or extra
// letter, or the empty name gives no outcome at all, unlike an argument error, which gives an
// outcome with ok false.
TEST(Invoke, UnknownNamesAreNotHandled) {
  for (const char* name : {"", "Hash_file", "hash_file ", "HASH_FOLDER", "get_gpu_infos", "x",
                           "native_reconcil", "scan_local_folder\n"}) {
    EXPECT_FALSE(call(name, "{}").has_value()) << name;
  }
}

// Keys are checked in declared order, so the first bad one is named: {"path":1,"offset":-1}
// reports path. Key names are case-sensitive ("Path" does not supply path), and a top-level array
// does not fill keys by position. A float is never a u64, even when whole: 1e3 is quoted as
// 1000.0.
TEST(Invoke, ArgumentErrorsNameKeyCommandAndReason) {
  struct Case {
    const char* command;
    const char* args;
    const char* expected;
  } cases[] = {
      {"scan_local_folder", R"({"path":"/tmp"})",
       "invalid args `computeHashes` for command `scan_local_folder`: command scan_local_folder "
       "missing required key computeHashes"},
      {"scan_local_folder", R"({"path":"/tmp","computeHashes":null})",
       "invalid args `computeHashes` for command `scan_local_folder`: invalid type: null, "
       "expected a boolean"},
      {"scan_local_folder", R"({"path":7,"computeHashes":true})",
       "invalid args `path` for command `scan_local_folder`: invalid type: integer `7`, expected "
       "a string"},
      {"hash_folder", R"(["/tmp"])",
       "invalid args `path` for command `hash_folder`: command hash_folder missing required key "
       "path"},
      {"hash_file", R"({"Path":"/tmp/x"})",
       "invalid args `path` for command `hash_file`: command hash_file missing required key path"},
      {"hash_file", R"({"path":["a"]})",
       "invalid args `path` for command `hash_file`: invalid type: sequence, expected a string"},
      {"hash_file", R"({"path":{"a":1}})",
       "invalid args `path` for command `hash_file`: invalid type: map, expected a string"},
      {"hash_file", R"({"path":false})",
       "invalid args `path` for command `hash_file`: invalid type: boolean `false`, expected a "
       "string"},
      {"read_file_bytes", R"({"path":"x","offset":1.5,"length":1})",
       "invalid args `offset` for command `read_file_bytes`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"read_file_bytes", R"({"path":"x","offset":1.0,"length":1})",
       "invalid args `offset` for command `read_file_bytes`: invalid type: floating point `1.0`, "
       "expected u64"},
      {"read_file_bytes", R"({"path":"x","offset":1e3,"length":1})",
       "invalid args `offset` for command `read_file_bytes`: invalid type: floating point "
       "`1000.0`, expected u64"},
      {"read_file_bytes", R"({"path":"x","offset":-1,"length":1})",
       "invalid args `offset` for command `read_file_bytes`: invalid value: integer `-1`, "
       "expected u64"},
      {"read_file_bytes", R"({"path":"x","offset":0,"length":-3})",
       "invalid args `length` for command `read_file_bytes`: invalid value: integer `-3`, "
       "expected usize"},
      {"read_file_bytes", R"({"path":"x","offset":0,"length":"9"})",
       "invalid args `length` for command `read_file_bytes`: invalid type: string \"9\", "
       "expected usize"},
      {"read_file_bytes", R"({"path":1,"offset":-1})",
       "invalid args `path` for command `read_file_bytes`: invalid type: integer `1`, expected a "
       "string"},
      {"native_reconcile", R"({"targetFiles":[]})",
       "invalid args `sourceFiles` for command `native_reconcile`: command native_reconcile "
       "missing required key sourceFiles"},
      {"native_reconcile", R"({"sourceFiles":{},"targetFiles":[]})",
       "invalid args `sourceFiles` for command `native_reconcile`: invalid type: map, expected a "
       "sequence"},
      {"native_reconcile", R"({"sourceFiles":[],"targetFiles":["a"]})",
       "invalid args `targetFiles` for command `native_reconcile`: invalid type: string \"a\", "
       "expected struct NativeFileMetadata"},
  };
  for (const auto& c : cases) {
    RecordedEvents events;
    auto outcome = call(c.command, c.args, &events);
    ASSERT_TRUE(outcome.has_value()) << c.command;
    EXPECT_FALSE(outcome->ok) << c.args;
    EXPECT_EQ(outcome->text, c.expected) << c.args;
    // An argument error is found before any work starts, so no event is ever sent.
    EXPECT_TRUE(events.events.empty()) << c.args;
  }
}

// A bytes payload carries no keys, so the command's first declared key, path, is the one that
// fails.
TEST(Invoke, BytesPayloadFailsOnTheFirstKey) {
  RecordedEvents events;
  auto outcome = invoke_handler("read_file_bytes", {InvokeArgs::Kind::bytes, "\x01\x02"}, events);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text,
            "invalid args `path` for command `read_file_bytes`: command read_file_bytes expected "
            "a value for key path but the IPC call used a bytes payload");
}

// These expectations hold only where no GPU engine is found. The answer is then fixed whatever the
// arguments are, even non-object JSON or a bytes payload.
TEST(Invoke, GpuInfoWithoutEngineIgnoresItsArguments) {
  const char* expected =
      R"x({"adapter":"None","available":false,"backend":"CPU (parallel pool)"})x";
  for (const char* args : {"{}", R"({"x":1})", "[1,2]", "null"}) {
    auto outcome = call("get_gpu_info", args);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok);
    EXPECT_EQ(outcome->text, expected);
  }
  RecordedEvents events;
  auto outcome = invoke_handler("get_gpu_info", {InvokeArgs::Kind::bytes, "zz"}, events);
  EXPECT_EQ(outcome->text, expected);
}

// Source "s" (array form) and target "t" share name, size and hash, so both are eliminated, while
// "m" exists only in the source. That gives totalFiles 3, eliminated 2, discrepancies 1 and
// eliminatedPercent 2/3 × 100 = 66.666…. The unknown key "extra" is ignored.
TEST(Invoke, ReconcileEmitsBothEventsThenTheReport) {
  RecordedEvents events;
  auto outcome = call("native_reconcile",
                      R"({"targetFiles":[{"id":"t","name":"a.pdf","path":"t","size":10,"hash":"h"}],
                          "sourceFiles":[["s","a.pdf","s",10,"h",null],
                                         {"id":"m","name":"gone \"x\".pdf","path":"m","size":1,"hash":"zz"}],
                          "extra":true})",
                      &events);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->ok) << outcome->text;
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[0].first, "morv://reconcile-progress");
  // The progress event comes before any file is processed, and its keys are in alphabetical order.
  EXPECT_EQ(events.events[0].second, R"({"filesProcessed":0,"phase":"L0_BLOOM","totalFiles":3})");
  // The completion event echoes the report's own duration.
  const std::string& report = outcome->text;
  // 13 is the length of "durationMs": with its quotes and colon, so the value runs from there to
  // the next comma.
  const auto duration_at = report.find("\"durationMs\":") + 13;
  const std::string duration =
      report.substr(duration_at, report.find(',', duration_at) - duration_at);
  EXPECT_EQ(
      events.events[1].second,
      R"({"discrepancies":1,"durationMs":)" + duration +
          R"(,"eliminated":2,"engine":"cpu","filesProcessed":3,"phase":"COMPLETE","totalFiles":3})");
  // 15 is the length of "discoveredAt": in the same way, and this timestamp is the report's other
  // value that changes from run to run.
  const auto discovered_at = report.find("\"discoveredAt\":") + 15;
  const std::string discovered =
      report.substr(discovered_at, report.find(',', discovered_at) - discovered_at);
  // The report keeps the escaped quotes in the name and writes modifiedAt as null when the input
  // left it out. Its keys follow a fixed order that is not alphabetical, unlike the events.
  EXPECT_EQ(
      report,
      R"({"totalSourceFiles":2,"totalTargetFiles":1,"eliminatedCount":2,"eliminatedPercent":66.66666666666666,)"
      R"("discrepancies":[{"id":"L0-1","type":"MISSING","severity":"CRITICAL","sourceFile":{"id":"m","name":"gone \"x\".pdf","path":"m","size":1,"hash":"zz","modifiedAt":null},"targetFile":null,)"
      R"("description":"File exists only in source (Bloom pre-filter): gone \"x\".pdf","discoveredAt":)" +
          discovered +
          R"(,"layer":0}],"unresolvedSourceIds":[],"unresolvedTargetIds":[],"durationMs":)" +
          duration + R"(,"engine":"cpu"})");
}

TEST(Invoke, ReconcileOfEmptyLists) {
  RecordedEvents events;
  auto outcome = call("native_reconcile", R"({"sourceFiles":[],"targetFiles":[]})", &events);
  ASSERT_TRUE(outcome && outcome->ok);
  ASSERT_EQ(events.events.size(), 2u);
  // With no files the percentage is written as 0.0, not the result of dividing zero by zero.
  EXPECT_EQ(events.events[0].second, R"({"filesProcessed":0,"phase":"L0_BLOOM","totalFiles":0})");
  EXPECT_NE(
      outcome->text.find(
          R"("eliminatedPercent":0.0,"discrepancies":[],"unresolvedSourceIds":[],"unresolvedTargetIds":[])"),
      std::string::npos);
}

TEST(Invoke, MalformedJsonIsAnArgumentError) {
  auto outcome = call("hash_file", R"({"path": )");
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok);
  // rfind with a start of 0 can match only at position 0, so this checks that the text begins with
  // the prefix.
  EXPECT_EQ(outcome->text.rfind("invalid args `path` for command `hash_file`: ", 0), 0u);
}

// The whole text is checked before any key is read. Leading zeros, hex, a bare dot or minus,
// trailing commas, a missing colon or comma, a misspelt literal, a bad escape and a second
// top-level value are all malformed, even where path itself is well formed.
TEST(Invoke, TextThatIsNotOneWellFormedValueIsAnArgumentError) {
  const std::string malformed = "invalid args `path` for command `hash_file`: malformed JSON: ";
  for (const char* args :
       {R"({"path":"/x"}}}})", R"({"path":"/x", garbage})", R"({"path":"/x")", R"({"path":"/x"} x)",
        R"({"path":"/x","n":00})", R"({"path":"/x","n":0x10})", R"({"path":"/x","n":1.})",
        R"({"path":"/x","n":-})", R"({"path":"/x","n":[1,]})", R"({"path":"/x","n":{"a" 1}})",
        R"({"path":"/x","n":tru})", R"({"path":"/x","n":nul})", R"({"path":"/x","n":"\q"})",
        R"({"n":[1 2],"path":"/x"})", R"("a" "b")", "00", "[1]]", "{} {}"}) {
    auto outcome = call("hash_file", args);
    ASSERT_TRUE(outcome) << args;
    EXPECT_FALSE(outcome->ok) << args;
    EXPECT_EQ(outcome->text.rfind(malformed, 0), 0u) << args << ": " << outcome->text;
  }
  // Well-formed text around the key still reads: the body runs and answers for the file.
  for (const char* args : {R"( {"n":[1,{"a":[]}],"path":"/no/such/file","m":-0.5e-3} )",
                           "{\"path\":\"/no/such/file\",\"big\":1e400,\"s\":\"\\u00e9\\n\"}"}) {
    // Deep nesting, exponents, 1e400 and unicode escapes pass the check, so the body runs and
    // fails on the missing file with some other text.
    auto outcome = call("hash_file", args);
    ASSERT_TRUE(outcome) << args;
    EXPECT_EQ(outcome->text.rfind(malformed, 0), std::string::npos) << args << outcome->text;
  }
}

TEST(Invoke, AWellFormedValueThatIsNotAnObjectMissesTheKey) {
  const std::string missing =
      "invalid args `path` for command `hash_file`: command hash_file missing required key path";
  for (const std::string& args :
       {std::string("true") + std::string(70, '\n'), std::string("null "), std::string(" 12 "),
        std::string("\"x\"") + std::string(70, ' '), std::string("[1,[2]]\n")}) {
    auto outcome = call("hash_file", args);
    ASSERT_TRUE(outcome);
    // A lone scalar or array parses even with long trailing whitespace, but it has no keys, so
    // path is missing.
    EXPECT_EQ(outcome->text, missing) << args;
  }
}

TEST(Invoke, NestingIsCheckedWithinTheParserDepth) {
  const std::string malformed = "invalid args `path` for command `hash_file`: malformed JSON: ";
  for (const size_t depth : {size_t{900}, size_t{1100}, size_t{5000}}) {
    const std::string args =
        R"({"path":"/no/such/file","n":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto outcome = call("hash_file", args);
    ASSERT_TRUE(outcome);
    // Here only nesting beyond 1000 counts as malformed: depth 900 parses and goes on to the file,
    // while 1100 and 5000 are refused.
    EXPECT_EQ(outcome->text.rfind(malformed, 0) == 0, depth > 1000) << depth << outcome->text;
  }
}

// A number beyond the double range is quoted as written (1e400, -1E+999). 2^64, one past the u64
// maximum, is read as a double instead and printed as 1.8446744073709552e19.
TEST(Invoke, NumbersBeyondTheFloatRangeKeepTheirText) {
  struct Case {
    const char* args;
    const char* expected;
  } cases[] = {
      {R"({"path":"x","offset":1e400,"length":1})",
       "invalid args `offset` for command `read_file_bytes`: invalid type: floating point "
       "`1e400`, expected u64"},
      {R"({"path":"x","offset":-1E+999,"length":1})",
       "invalid args `offset` for command `read_file_bytes`: invalid type: floating point "
       "`-1E+999`, expected u64"},
      {R"({"path":"x","offset":18446744073709551616,"length":1})",
       "invalid args `offset` for command `read_file_bytes`: invalid type: floating point "
       "`1.8446744073709552e19`, expected u64"},
  };
  for (const auto& c : cases) {
    auto outcome = call("read_file_bytes", c.args);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->text, c.expected);
  }
  // A bad number inside a list element is reported against the key of the list.
  auto outcome =
      call("native_reconcile", R"({"sourceFiles":[{"id":"a","name":"a","path":"a","size":1e400}],)"
                               R"("targetFiles":[]})");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text,
            "invalid args `sourceFiles` for command `native_reconcile`: invalid type: floating "
            "point `1e400`, expected u64");
}

TEST(Invoke, ReconcileWithTrailingTextIsAnArgumentError) {
  RecordedEvents events;
  // One closing brace too many makes the text malformed. The error names the first key,
  // sourceFiles, and no progress event is sent.
  auto outcome = call("native_reconcile", R"({"sourceFiles":[],"targetFiles":[]}})", &events);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text.rfind(
                "invalid args `sourceFiles` for command `native_reconcile`: malformed JSON: ", 0),
            0u)
      << outcome->text;
  EXPECT_TRUE(events.events.empty());
}

// A number field of /proc/self/status, such as "VmSize" (in kB) or "Threads".
long status_number(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The field must start the line and be followed by its colon. stol skips the whitespace after
    // the colon and stops at a unit such as " kB". A missing field gives 0.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// The thread pool starts its workers from one another in the background; one that cannot start
// ends the process, so the test lets them all start before it takes the room away.
void wait_for_thread_count_to_settle() {
  using namespace std::chrono_literals;
  // Returns once the thread count has held still for 300 ms, or after 5 s in any case.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  long seen = status_number("Threads");
  auto steady_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < give_up &&
         std::chrono::steady_clock::now() - steady_since < 300ms) {
    std::this_thread::sleep_for(10ms);
    const long now = status_number("Threads");
    if (now != seen) {
      seen = now;
      steady_since = std::chrono::steady_clock::now();
    }
  }
}

// The same list of records, with ids f0, f1, …, is used as both source and target.
std::string many_files_args(size_t files) {
  std::string list = "[";
  for (size_t i = 0; i < files; ++i) {
    if (i) list += ',';
    list += R"({"id":"f)" + std::to_string(i) + R"(","name":"n","path":"p","size":1})";
  }
  list += ']';
  return R"({"sourceFiles":)" + list + R"(,"targetFiles":)" + list + "}";
}

// An allocation that fails inside a command is an answer, not the end of the process.
TEST(Invoke, RunningOutOfMemoryIsAnErrorText) {
  // GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
#endif
  // The argument text is built before the limit is set, so its memory is already mapped.
  const std::string args = many_files_args(400'000);
  // A smaller run first starts the thread pool and any other one-time state, so their memory is
  // already counted in VmSize when the limit is set.
  ASSERT_TRUE(call("native_reconcile", many_files_args(50'000))->ok);
  wait_for_thread_count_to_settle();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit limited = saved;
  // Room for the small things, not for two arrays of 400,000 file records.
  limited.rlim_cur = static_cast<rlim_t>(status_number("VmSize") * 1024) + (rlim_t{32} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  auto outcome = call("native_reconcile", args);
  // The old limit is restored before any assertion, so the rest of this test and later tests run
  // with full room.
  setrlimit(RLIMIT_AS, &saved);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->text, "command native_reconcile ran out of memory");
  // And the process goes on answering.
  EXPECT_TRUE(call("native_reconcile", R"({"sourceFiles":[],"targetFiles":[]})")->ok);
}

// Each file is a fuzzer input: a selector byte, then the arguments of native_reconcile.
TEST(Invoke, FuzzerRegressionsGetAnAnswer) {
  size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MORV_FUZZ_REGRESSIONS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // substr(1) drops the selector byte, leaving only the arguments.
    const std::string input = bytes.str().substr(1);
    auto outcome = call("native_reconcile", input);
    ASSERT_TRUE(outcome) << entry.path();
    EXPECT_FALSE(outcome->text.empty()) << entry.path();
    // Every one of them is refused: malformed text, which no part of it may be read around, or
    // a value that holds no lists.
    EXPECT_FALSE(outcome->ok) << entry.path() << ": " << outcome->text;
    ++replayed;
  }
  // At least one file must be replayed, so an empty directory cannot pass.
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace morv

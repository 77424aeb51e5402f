// Times one file command on a tree, in process, and prints one JSON line:
//   morv-files-bench scan|scan-hash|hash-folder|phases PATH [REPEATS]
// "phases" splits a hashed scan into walk, per-file work and JSON writing.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/file_commands.h"
#include "streaming/folder_walk.h"
#include "streaming/scan_entries.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// On Linux, ru_maxrss is the process's peak in KiB over its whole life, so it includes every
// earlier repeat.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads "totalFiles" and "totalBytes" back from the command's answer.
uint64_t member(const std::string& json, const char* key) {
  // rfind takes the last occurrence of "key": and parsing starts after the key plus its two quotes
  // and the colon (3 characters). A missing key gives 0.
  const auto at = json.rfind(std::string("\"") + key + "\":");
  return at == std::string::npos
             ? 0
             : std::strtoull(json.c_str() + at + std::strlen(key) + 3, nullptr, 10);
}

// Each stage runs once and is timed alone: the walk, the per-file work with hashing on, and the
// JSON text.
int run_phases(const std::string& path) {
  auto start = Clock::now();
  const auto walk = morv::walk_folder_files(path);
  const double walk_s = seconds_since(start);
  start = Clock::now();
  const auto results = morv::par_scan_entries(walk, true);
  const double per_file_s = seconds_since(start);
  start = Clock::now();
  const std::string out = results.text("[", "]");
  const double json_s = seconds_since(start);
  std::printf(
      "{\"mode\":\"phases\",\"files\":%llu,\"walk_s\":%.4f,\"per_file_s\":%.4f,"
      "\"json_s\":%.4f,\"json_bytes\":%zu,\"peak_rss_kib\":%ld}\n",
      static_cast<unsigned long long>(results.count()), walk_s, per_file_s, json_s, out.size(),
      peak_rss_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s scan|scan-hash|hash-folder|phases PATH [REPEATS]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  if (mode == "phases") return run_phases(path);

  std::vector<double> times;
  uint64_t files = 0, bytes = 0;
  // Each repeat reruns the whole command; the file and byte totals come from the last run.
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    morv::InvokeOutcome outcome = mode == "hash-folder" ? morv::hash_folder(path)
                                  : mode == "scan-hash" ? morv::scan_local_folder(path, true)
                                                        : morv::scan_local_folder(path, false);
    times.push_back(seconds_since(start));
    if (!outcome.ok) {
      std::fprintf(stderr, "%s\n", outcome.text.c_str());
      return 1;
    }
    files = member(outcome.text, "totalFiles");
    bytes = member(outcome.text, "totalBytes");
  }
  // After sorting, the first time is the best and index size/2 is the median; for 4 runs that is
  // the upper middle value.
  std::sort(times.begin(), times.end());
  const double best = times.front(), median = times[times.size() / 2];
  // Throughput figures are derived from the median, not the best time.
  std::printf(
      "{\"mode\":\"%s\",\"files\":%llu,\"bytes\":%llu,\"best_s\":%.4f,\"median_s\":%.4f,"
      "\"files_per_s\":%.0f,\"mb_per_s\":%.1f,\"peak_rss_kib\":%ld}\n",
      mode.c_str(), static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes),
      best, median, files / median, bytes / median / 1e6, peak_rss_kib());
  return 0;
}

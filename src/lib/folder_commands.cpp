// The two folder commands: the scan and folder hashing.
#include <sys/stat.h>

#include <chrono>
#include <new>
#include <optional>

#include "lib/file_commands.h"
#include "streaming/folder_walk.h"
#include "streaming/hashed_file.h"
#include "streaming/path_text.h"
#include "streaming/scan_entries.h"
#include "support/json_write.h"
#include "support/log.h"

namespace morv {

namespace {

// Whole milliseconds since `start`; duration_cast truncates toward zero, so a 1.9 ms run reports
// 1.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The folder the argument text names, when it names one (links followed). A text that stands
// for no path, such as one holding a NUL character, names none.
std::optional<std::string> directory_named(const std::string& text) {
  // text_to_path yields nothing for a text that is no path. stat follows links, so a link to a
  // folder passes, while a missing entry, a regular file or a link to a file gives nullopt.
  auto path = text_to_path(text);
  struct stat info;
  if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return path;
}

InvokeOutcome not_a_directory(const std::string& text) {
  return InvokeOutcome::error("Not a directory: " + text);
}

// A tree too large for memory must not end the process.
InvokeOutcome out_of_memory(const std::string& text) {
  return InvokeOutcome::error("Not enough memory for the answer on " + text);
}

// {"files":[..],"totalFiles":..,"totalBytes":..,"elapsedMs":..}
template <typename Result>
std::string listing_result(const FileResults<Result>& results, uint64_t elapsed) {
  // The tail closes the files array and appends the three totals in a fixed order; `elapsed` is
  // measured before this text is built, so the time spent writing the answer is not counted.
  std::string tail = "],";
  json::append_u64_member(tail, "totalFiles", results.count());
  tail += ',';
  json::append_u64_member(tail, "totalBytes", results.total_bytes());
  tail += ',';
  json::append_u64_member(tail, "elapsedMs", elapsed);
  tail += '}';
  return results.text("{\"files\":[", tail);
}

}  // namespace

InvokeOutcome scan_local_folder(const std::string& path, bool compute_hashes) {
  log(LogLevel::info, kLogTarget, "[MORV] scan_local_folder: path={}, hashes={}", path,
      compute_hashes ? "true" : "false");
  // The clock starts before the folder check, so elapsedMs covers the stat, the walk and the scan.
  const auto start = std::chrono::steady_clock::now();
  const auto folder = directory_named(path);
  if (!folder) return not_a_directory(path);
  // Only bad_alloc is turned into an answer here; any other exception from the walk or the scan
  // propagates to the caller.
  try {
    const FolderWalk walk = walk_folder_files(*folder);
    const auto results = par_scan_entries(walk, compute_hashes);
    return InvokeOutcome::result(listing_result(results, elapsed_ms(start)));
  } catch (const std::bad_alloc&) {
    return out_of_memory(path);
  }
}

// Same shape as the scan, with no log line and no hashing flag: every walked file is hashed.
InvokeOutcome hash_folder(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const auto folder = directory_named(path);
  if (!folder) return not_a_directory(path);
  try {
    const FolderWalk walk = walk_folder_files(*folder);
    const auto results = par_hash_files(walk);
    return InvokeOutcome::result(listing_result(results, elapsed_ms(start)));
  } catch (const std::bad_alloc&) {
    return out_of_memory(path);
  }
}

}  // namespace morv

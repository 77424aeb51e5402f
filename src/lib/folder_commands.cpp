// The two folder commands: the scan and folder hashing.
#include <sys/stat.h>

#include <chrono>
#include <new>

#include "lib/file_commands.h"
#include "support/json_write.h"
#include "support/log.h"
#include "streaming/folder_walk.h"
#include "streaming/hashed_file.h"
#include "streaming/path_text.h"
#include "streaming/scan_entries.h"

namespace morv {

namespace {

uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The path, links followed, names a directory.
bool is_directory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

InvokeOutcome not_a_directory(const std::string& path) {
  return InvokeOutcome::error("Not a directory: " + path_to_text(path));
}

// A tree too large for memory must not end the process.
InvokeOutcome out_of_memory(const std::string& path) {
  return InvokeOutcome::error("Not enough memory for the answer on " + path_to_text(path));
}

// {"files":[..],"totalFiles":..,"totalBytes":..,"elapsedMs":..}
template <typename Result>
std::string listing_result(const FileResults<Result>& results, uint64_t elapsed) {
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
  const auto start = std::chrono::steady_clock::now();
  if (!is_directory(path)) return not_a_directory(path);
  try {
    const FolderWalk walk = walk_folder_files(path);
    const auto results = par_scan_entries(walk, compute_hashes);
    return InvokeOutcome::result(listing_result(results, elapsed_ms(start)));
  } catch (const std::bad_alloc&) {
    return out_of_memory(path);
  }
}

InvokeOutcome hash_folder(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  if (!is_directory(path)) return not_a_directory(path);
  try {
    const FolderWalk walk = walk_folder_files(path);
    const auto results = par_hash_files(walk);
    return InvokeOutcome::result(listing_result(results, elapsed_ms(start)));
  } catch (const std::bad_alloc&) {
    return out_of_memory(path);
  }
}

}  // namespace morv

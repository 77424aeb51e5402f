// The two folder commands: the scan and folder hashing.
#include <sys/stat.h>

#include <chrono>

#include "lib/file_commands.h"
#include "lib/json_write.h"
#include "lib/log.h"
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

// {"files":[..],"totalFiles":..,"totalBytes":..,"elapsedMs":..}
std::string listing_result(const SerializedRecords& records, uint64_t elapsed) {
  std::string out;
  reserve_text(out, records.json_size() + 96);
  out += "{\"files\":[";
  records.append_elements(out);
  out += "],";
  json::append_u64_member(out, "totalFiles", records.count());
  out += ',';
  json::append_u64_member(out, "totalBytes", records.total_bytes());
  out += ',';
  json::append_u64_member(out, "elapsedMs", elapsed);
  out += '}';
  return out;
}

}  // namespace

InvokeOutcome scan_local_folder(const std::string& path, bool compute_hashes) {
  log(LogLevel::info, kLogTarget, "[MORV] scan_local_folder: path={}, hashes={}", path,
      compute_hashes ? "true" : "false");
  const auto start = std::chrono::steady_clock::now();
  if (!is_directory(path)) return not_a_directory(path);
  const SerializedRecords records = par_scan_entries(walk_folder_files(path), compute_hashes);
  return InvokeOutcome::result(listing_result(records, elapsed_ms(start)));
}

InvokeOutcome hash_folder(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  if (!is_directory(path)) return not_a_directory(path);
  const SerializedRecords records = par_hash_files(walk_folder_files(path));
  return InvokeOutcome::result(listing_result(records, elapsed_ms(start)));
}

}  // namespace morv

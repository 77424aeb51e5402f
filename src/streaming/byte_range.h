// One byte range of one file, for the page.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace morv {

// The most bytes one read answers; a larger range would make a JSON answer of gigabytes.
inline constexpr uint64_t kMaxReadBytes = uint64_t{256} << 20;

struct FileChunk {
  std::string file_id;  // the path as the caller gave it
  uint64_t offset = 0;
  std::vector<uint8_t> data;  // bytesRead is its size
};

// {"fileId":..,"offset":..,"data":[..],"bytesRead":..}
void serialize_file_chunk(const FileChunk& chunk, std::string& out);

// Up to `length` bytes from `offset` of the regular file at `path`, read with a single read
// call, answered under `file_id`; or the error text ("Failed to open file: ...", "Failed to
// seek: ...", "Failed to read: ..."). Directories and devices are refused.
std::variant<FileChunk, std::string> read_file_range(const std::string& path,
                                                     const std::string& file_id, uint64_t offset,
                                                     uint64_t length);

}  // namespace morv

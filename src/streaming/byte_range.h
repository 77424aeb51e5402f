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

// Up to `length` bytes from `offset`, read with a single read call; or the error text
// ("Failed to open file: ...", "Failed to seek: ...", "Failed to read: ...").
std::variant<FileChunk, std::string> read_file_range(const std::string& path, uint64_t offset,
                                                     uint64_t length);

}  // namespace morv

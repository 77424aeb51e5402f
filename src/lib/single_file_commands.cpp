#include <variant>

#include "lib/file_commands.h"
#include "streaming/byte_range.h"
#include "streaming/hashed_file.h"
#include "streaming/path_text.h"

namespace morv {

InvokeOutcome hash_file(const std::string& path) {
  const Sha256Algorithm algorithm;
  StreamingHasher hasher(algorithm);
  auto record = hash_file_entry(path, hasher);
  if (!record) return InvokeOutcome::error("Failed to hash file: " + path_to_text(path));
  std::string out;
  serialize_hashed_file(*record, out);
  return InvokeOutcome::result(std::move(out));
}

InvokeOutcome read_file_bytes(const std::string& path, uint64_t offset, uint64_t length) {
  auto chunk = read_file_range(path, offset, length);
  if (auto* error = std::get_if<std::string>(&chunk))
    return InvokeOutcome::error(std::move(*error));
  std::string out;
  serialize_file_chunk(std::get<FileChunk>(chunk), out);
  return InvokeOutcome::result(std::move(out));
}

}  // namespace morv

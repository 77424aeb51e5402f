/*
 * Two single-file commands. `hash_file` hashes one file with SHA-256 and serializes the resulting
 * record. `read_file_bytes` reads a byte range and serializes the chunk. Each failure becomes an
 * error outcome.
 */
#include <cerrno>
#include <variant>

#include "lib/file_commands.h"
#include "streaming/byte_range.h"
#include "streaming/hashed_file.h"
#include "streaming/os_error.h"
#include "streaming/path_text.h"

namespace morv {

InvokeOutcome hash_file(const std::string& path) {
  const Sha256Algorithm algorithm;
  StreamingHasher hasher(algorithm);
  // A text that stands for no path, such as one holding a NUL character, names no file.
  const auto file = text_to_path(path);
  // A path text that cannot be converted and a file that fails to hash give the same message,
  // naming the original text.
  auto record = file ? hash_file_entry(*file, hasher) : std::nullopt;
  if (!record) return InvokeOutcome::error("Failed to hash file: " + path);
  std::string out;
  serialize_hashed_file(*record, out);
  return InvokeOutcome::result(std::move(out));
}

InvokeOutcome read_file_bytes(const std::string& path, uint64_t offset, uint64_t length) {
  const auto file = text_to_path(path);
  // A path text that cannot be converted is reported with the OS error text for EINVAL.
  if (!file) return InvokeOutcome::error("Failed to open file: " + os_error_text(EINVAL));
  auto chunk = read_file_range(*file, path, offset, length);
  // The range reader's own error text is passed through unchanged.
  if (auto* error = std::get_if<std::string>(&chunk))
    return InvokeOutcome::error(std::move(*error));
  std::string out;
  serialize_file_chunk(std::get<FileChunk>(chunk), out);
  return InvokeOutcome::result(std::move(out));
}

}  // namespace morv

#include "streaming/byte_range.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "streaming/file_access.h"
#include "streaming/os_error.h"
#include "support/json_write.h"

namespace morv {

namespace {

// "0".."255" with their lengths, so a byte costs one copy instead of a number conversion.
struct ByteDecimals {
  std::array<std::array<char, 4>, 256> text{};
  std::array<uint8_t, 256> length{};

  constexpr ByteDecimals() {
    for (int value = 0; value < 256; ++value) {
      auto& digits = text[value];
      if (value >= 100) {
        digits = {char('0' + value / 100), char('0' + value / 10 % 10), char('0' + value % 10)};
        length[value] = 3;
      } else if (value >= 10) {
        digits = {char('0' + value / 10), char('0' + value % 10)};
        length[value] = 2;
      } else {
        digits = {char('0' + value)};
        length[value] = 1;
      }
    }
  }
};

constexpr ByteDecimals kByteDecimals;

void append_byte_array(std::string& out, const std::vector<uint8_t>& bytes) {
  const size_t start = out.size();
  out.resize(start + 2 + bytes.size() * 4);  // at most "255," per byte
  char* cursor = out.data() + start;
  *cursor++ = '[';
  for (const uint8_t byte : bytes) {
    std::memcpy(cursor, kByteDecimals.text[byte].data(), 4);
    cursor += kByteDecimals.length[byte];
    *cursor++ = ',';
  }
  if (!bytes.empty()) --cursor;  // the last comma
  *cursor++ = ']';
  out.resize(cursor - out.data());
}

bool is_device(const struct stat& info) {
  return S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
}

std::string failure(std::string_view what, int error_number) {
  return fmt::format("{}: {}", what, os_error_text(error_number));
}

}  // namespace

void serialize_file_chunk(const FileChunk& chunk, std::string& out) {
  out += '{';
  json::append_string_member(out, "fileId", chunk.file_id);
  out += ',';
  json::append_u64_member(out, "offset", chunk.offset);
  out += ",\"data\":";
  append_byte_array(out, chunk.data);
  out += ',';
  json::append_u64_member(out, "bytesRead", chunk.data.size());
  out += '}';
}

std::variant<FileChunk, std::string> read_file_range(const std::string& path,
                                                     const std::string& file_id, uint64_t offset,
                                                     uint64_t length) {
  // A device is never opened: it could stream for ever or act on being opened.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return failure("Failed to open file", errno);
  if (is_device(info)) return failure("Failed to open file", EINVAL);
  // Opened without blocking: a FIFO or terminal must not hang the caller.
  ScopedDescriptor file(open_for_reading({AT_FDCWD, path.c_str()}));
  if (!file.valid()) return failure("Failed to open file", errno);
  if (::fstat(file.get(), &info) != 0) return failure("Failed to open file", errno);
  // Linux opens directories for reading; answer as systems that refuse to do so.
  if (S_ISDIR(info.st_mode)) return failure("Failed to open file", EISDIR);
  if (is_device(info)) return failure("Failed to open file", EINVAL);

  // An offset of 2^63 or more turns negative and the system refuses it.
  if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return failure("Failed to seek", errno);
  }

  // Never ask for more memory than the file can still deliver.
  uint64_t wanted = length;
  if (S_ISREG(info.st_mode)) {
    const auto size = static_cast<uint64_t>(info.st_size);
    wanted = std::min(length, size > offset ? size - offset : 0);
  }
  if (wanted > kMaxReadBytes) {
    return fmt::format(
        "Failed to read: {} bytes requested, more than the {} bytes one read may answer", wanted,
        kMaxReadBytes);
  }

  FileChunk chunk;
  try {
    chunk.data.resize(wanted);
  } catch (const std::bad_alloc&) {
    return fmt::format("Failed to read: no memory for a buffer of {} bytes", wanted);
  }
  ssize_t got;
  do {
    got = ::read(file.get(), chunk.data.data(), chunk.data.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failure("Failed to read", errno);
  chunk.data.resize(static_cast<size_t>(got));
  chunk.file_id = file_id;
  chunk.offset = offset;
  return chunk;
}

}  // namespace morv

// One file as the native side sees it, with its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/json_read.h"

namespace morv {

struct NativeFileMetadata {
  std::string id;
  std::string name;
  std::string path;
  uint64_t size = 0;
  std::optional<std::string> hash;      // 64 lower-case hex digits when scanned
  std::optional<uint64_t> modified_at;  // ms since 1970-01-01 UTC

  bool operator==(const NativeFileMetadata&) const = default;
};

NativeFileMetadata clone_file_metadata(const NativeFileMetadata& file);

// {"id":..,"name":..,"path":..,"size":..,"hash":..,"modifiedAt":..}
void serialize_file_metadata(const NativeFileMetadata& file, std::string& out);

// `"key":` followed by the file's object or null.
void serialize_optional_file(std::string_view key, const NativeFileMetadata* file,
                             std::string& out);

// Reads the value found under `sourceFiles` or `targetFiles`: an array whose elements are
// file objects or six-value arrays. Never a partial list: the first failing element gives the
// reason.
using FileListOrReason = std::variant<std::vector<NativeFileMetadata>, std::string>;
FileListOrReason deserialize_file_metadata_list(json::Value& value);

}  // namespace morv

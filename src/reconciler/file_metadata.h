// One file as the native side sees it, with its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json_read.h"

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

// The same file with its texts held elsewhere: in the call's argument text, or in a list of
// records that outlives the view. The pipeline reads these, so a large call copies no text.
struct FileView {
  std::string_view id;
  std::string_view name;
  std::string_view path;
  std::string_view hash;  // meaningful when has_hash
  uint64_t size = 0;
  uint64_t modified_at = 0;  // meaningful when has_modified_at
  bool has_hash = false;
  bool has_modified_at = false;
};

FileView view_of(const NativeFileMetadata& file);
std::vector<FileView> views_of(const std::vector<NativeFileMetadata>& files);

// An owned copy, for the findings that outlive the call's text.
NativeFileMetadata clone_file_metadata(const FileView& file);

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

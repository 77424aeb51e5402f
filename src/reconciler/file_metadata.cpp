/*
 * Converts a file between its owned record, a view that borrows the record's texts, and JSON.
 * Views from view_of and views_of point into the records' strings, so the records must outlive
 * them, while clone_file_metadata copies a view back into a record that owns its texts. Writing
 * always emits the same six members in one fixed order. Reading takes an array of entries, each a
 * six-value array in field order or an object with its members in any order, and stops at the
 * first entry that fails.
 */
#include "reconciler/file_metadata.h"

#include <array>

#include "support/json_write.h"

namespace morv {

// An absent hash becomes an empty view and an absent time becomes 0; only the two flags tell these
// apart from a present empty hash or a time of 0.
FileView view_of(const NativeFileMetadata& file) {
  return {file.id,
          file.name,
          file.path,
          file.hash ? std::string_view(*file.hash) : std::string_view(),
          file.size,
          file.modified_at.value_or(0),
          file.hash.has_value(),
          file.modified_at.has_value()};
}

std::vector<FileView> views_of(const std::vector<NativeFileMetadata>& files) {
  std::vector<FileView> views;
  views.reserve(files.size());
  for (const auto& file : files) views.push_back(view_of(file));
  return views;
}

NativeFileMetadata clone_file_metadata(const FileView& file) {
  NativeFileMetadata copy{std::string(file.id),   std::string(file.name),
                          std::string(file.path), file.size,
                          std::nullopt,           std::nullopt};
  // The hash is copied whenever the flag is set, even when its text is empty, so a present empty
  // hash stays present.
  if (file.has_hash) copy.hash.emplace(file.hash);
  if (file.has_modified_at) copy.modified_at = file.modified_at;
  return copy;
}

void serialize_file_metadata(const NativeFileMetadata& file, std::string& out) {
  out += '{';
  json::append_string_member(out, "id", file.id);
  out += ',';
  json::append_string_member(out, "name", file.name);
  out += ',';
  json::append_string_member(out, "path", file.path);
  out += ',';
  json::append_u64_member(out, "size", file.size);
  // hash and modifiedAt are written as null when absent rather than left out, so every object has
  // all six members.
  out += ",\"hash\":";
  if (file.hash) {
    json::append_string(out, *file.hash);
  } else {
    out += "null";
  }
  out += ",\"modifiedAt\":";
  if (file.modified_at) {
    json::append_u64(out, *file.modified_at);
  } else {
    out += "null";
  }
  out += '}';
}

void serialize_optional_file(std::string_view key, const NativeFileMetadata* file,
                             std::string& out) {
  json::append_key(out, key);
  if (file) {
    serialize_file_metadata(*file, out);
  } else {
    out += "null";
  }
}

namespace {

using json::ReadError;
using json::Value;

// The six fields in declaration order, which is also the array form's order.
enum Field { kId, kName, kPath, kSize, kHash, kModifiedAt, kFieldCount };

// Null clears the field and is no error; any other value engages the field and is read into it.
ReadError read_optional_string(Value& value, std::optional<std::string>& out) {
  if (json::is_null(value)) {
    out.reset();
    return std::nullopt;
  }
  return json::read_string(value, out.emplace());
}

ReadError read_optional_u64(Value& value, std::optional<uint64_t>& out) {
  if (json::is_null(value)) {
    out.reset();
    return std::nullopt;
  }
  return json::read_u64(value, out.emplace());
}

ReadError read_field(Field field, Value& value, NativeFileMetadata& file) {
  switch (field) {
    case kId:
      return json::read_string(value, file.id);
    case kName:
      return json::read_string(value, file.name);
    case kPath:
      return json::read_string(value, file.path);
    case kSize:
      return json::read_u64(value, file.size);
    case kHash:
      return read_optional_string(value, file.hash);
    case kModifiedAt:
      return read_optional_u64(value, file.modified_at);
    case kFieldCount:
      break;
  }
  return std::nullopt;
}

std::optional<Field> field_of_key(std::string_view key) {
  if (key == "id") return kId;
  if (key == "name") return kName;
  if (key == "path") return kPath;
  if (key == "size") return kSize;
  if (key == "hash") return kHash;
  if (key == "modifiedAt") return kModifiedAt;
  return std::nullopt;
}

ReadError read_array_form(simdjson::ondemand::array values, NativeFileMetadata& file) {
  size_t length = 0;
  for (auto element : values) {
    Value value;
    if (auto error = element.get(value)) return json::malformed(error);
    // Elements past the sixth are still walked, unread, so that the true length can be reported:
    // seven elements read all six fields and then fail with "fewer elements in array".
    if (length < kFieldCount) {
      if (auto reason = read_field(static_cast<Field>(length), value, file)) return reason;
    }
    ++length;
  }
  // A field's own error returns before the count is judged, so a short array with a malformed
  // third value reports that value, not its length.
  if (length < kFieldCount) {
    return json::invalid_length(length, "struct NativeFileMetadata with 6 elements");
  }
  if (length > kFieldCount) return json::invalid_length(length, "fewer elements in array");
  return std::nullopt;
}

ReadError read_object_form(simdjson::ondemand::object members, NativeFileMetadata& file) {
  // Members are judged in ascending byte order of their names, whatever order the text has:
  // every known member is read as it comes, and the failure whose name sorts first is the one
  // reported. For a repeated name the first one counts.
  static constexpr int kRankByName[kFieldCount] = {/*id*/ 1,   /*name*/ 3, /*path*/ 4,
                                                   /*size*/ 5, /*hash*/ 0, /*modifiedAt*/ 2};
  std::array<bool, kFieldCount> seen{};
  std::optional<std::string> first_failure;
  int first_failure_rank = kFieldCount;
  for (auto member : members) {
    std::string_view key;
    if (auto error = member.unescaped_key().get(key)) return json::malformed(error);
    auto field = field_of_key(key);
    // Unknown names, and repeats of a name already seen, are skipped without their values being
    // read.
    if (!field || seen[*field]) continue;
    seen[*field] = true;
    Value value;
    if (auto error = member.value().get(value)) return json::malformed(error);
    if (auto reason = read_field(*field, value, file)) {
      // For example, if both size (rank 5) and hash (rank 0) fail, the hash failure is kept,
      // whichever came first in the text.
      if (kRankByName[*field] < first_failure_rank) {
        first_failure = std::move(reason);
        first_failure_rank = kRankByName[*field];
      }
    }
  }
  // A failed value wins over a missing field: an object with a bad id and no size reports the id.
  if (first_failure) return first_failure;
  static constexpr std::pair<Field, const char*> kRequired[] = {
      {kId, "id"}, {kName, "name"}, {kPath, "path"}, {kSize, "size"}};
  // hash and modifiedAt are optional and stay empty when absent, because each entry starts as a
  // default record.
  for (auto [field, key] : kRequired) {
    if (!seen[field]) return std::string("missing field `") + key + "`";
  }
  return std::nullopt;
}

}  // namespace

FileListOrReason deserialize_file_metadata_list(Value& value) {
  simdjson::ondemand::json_type type;
  if (auto error = value.type().get(type)) return json::malformed(error);
  if (type != simdjson::ondemand::json_type::array) return json::invalid_type(value, "a sequence");
  simdjson::ondemand::array elements;
  if (auto error = value.get_array().get(elements)) return json::malformed(error);
  // No count beforehand: on malformed text counting abandons the parser, and what follows
  // would read an empty list.
  std::vector<NativeFileMetadata> files;
  for (auto item : elements) {
    Value element;
    if (auto error = item.get(element)) return json::malformed(error);
    if (auto error = element.type().get(type)) return json::malformed(error);
    // The entry is added before it is read; on any failure the whole list is dropped, so no
    // half-read entry is returned.
    NativeFileMetadata& file = files.emplace_back();
    ReadError reason;
    if (type == simdjson::ondemand::json_type::array) {
      // The type was checked just above, so the unchecked accessors cannot meet a mismatch here.
      reason = read_array_form(element.get_array().value_unsafe(), file);
    } else if (type == simdjson::ondemand::json_type::object) {
      reason = read_object_form(element.get_object().value_unsafe(), file);
    } else {
      reason = json::invalid_type(element, "struct NativeFileMetadata");
    }
    if (reason) return std::move(*reason);
  }
  return files;
}

}  // namespace morv

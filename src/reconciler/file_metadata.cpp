#include "reconciler/file_metadata.h"

#include <array>

#include "lib/json_write.h"

namespace morv {

NativeFileMetadata clone_file_metadata(const NativeFileMetadata& file) {
  return file;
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

ReadError read_optional_string(Value value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return json::read_string(value, out.emplace());
}

ReadError read_optional_u64(Value value, std::optional<uint64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  return json::read_u64(value, out.emplace());
}

ReadError read_field(Field field, Value value, NativeFileMetadata& file) {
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

ReadError read_array_form(simdjson::dom::array values, NativeFileMetadata& file) {
  const size_t length = values.size();
  size_t index = 0;
  for (Value value : values) {
    if (index == kFieldCount) break;
    if (auto reason = read_field(static_cast<Field>(index), value, file)) return reason;
    ++index;
  }
  if (length < kFieldCount) {
    return json::invalid_length(length, "struct NativeFileMetadata with 6 elements");
  }
  if (length > kFieldCount) return json::invalid_length(length, "fewer elements in array");
  return std::nullopt;
}

ReadError read_object_form(simdjson::dom::object members, NativeFileMetadata& file) {
  // Members are judged in ascending byte order of their names, whatever order the text has;
  // for a repeated name the last one counts.
  std::array<std::optional<Value>, kFieldCount> found;
  for (auto member : members) {
    if (auto field = field_of_key(member.key)) found[*field] = member.value;
  }
  static constexpr Field kByNameOrder[] = {kHash, kId, kModifiedAt, kName, kPath, kSize};
  for (Field field : kByNameOrder) {
    if (found[field]) {
      if (auto reason = read_field(field, *found[field], file)) return reason;
    }
  }
  static constexpr std::pair<Field, const char*> kRequired[] = {
      {kId, "id"}, {kName, "name"}, {kPath, "path"}, {kSize, "size"}};
  for (auto [field, key] : kRequired) {
    if (!found[field]) return std::string("missing field `") + key + "`";
  }
  return std::nullopt;
}

}  // namespace

FileListOrReason deserialize_file_metadata_list(Value value) {
  simdjson::dom::array elements;
  if (value.get_array().get(elements)) return json::invalid_type(value, "a sequence");
  std::vector<NativeFileMetadata> files;
  files.reserve(elements.size());
  for (Value element : elements) {
    NativeFileMetadata& file = files.emplace_back();
    ReadError reason;
    if (element.is_array()) {
      reason = read_array_form(element.get_array().value(), file);
    } else if (element.is_object()) {
      reason = read_object_form(element.get_object().value(), file);
    } else {
      reason = json::invalid_type(element, "struct NativeFileMetadata");
    }
    if (reason) return std::move(*reason);
  }
  return files;
}

}  // namespace morv

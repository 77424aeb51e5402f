// The arguments of one shell operation, read by key.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace morv::shell {

struct OperationArgs {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  bool valid = false;

  explicit OperationArgs(std::string_view json) {
    valid = !parser.parse(json.data(), json.size()).get(root);
  }
  std::optional<std::string> text(const char* key) {
    std::string_view value;
    // A missing key, a value that is not a string, or JSON that failed to parse all give nullopt.
    if (!valid || root[key].get_string().get(value)) return std::nullopt;
    return std::string(value);
  }
  bool flag(const char* key) {
    bool value = false;
    // True only for a JSON true; a missing key, a non-boolean value or invalid input all read as
    // false.
    return valid && !root[key].get_bool().get(value) && value;
  }
};

}  // namespace morv::shell

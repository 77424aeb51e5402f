#include "support/json_read.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "support/json_write.h"

namespace morv::json {

namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::number_type;

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string_view token_of(Value& value) {
  std::string_view token = value.raw_json_token();
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

// The three kinds of JSON number the contract tells apart.
enum class NumberKind { unsigned_integer, negative_integer, floating };

struct Number {
  NumberKind kind = NumberKind::floating;
  uint64_t unsigned_value = 0;
  int64_t negative_value = 0;
  double floating_value = 0.0;
};

// Integers beyond 64 bits and "-0" are floating-point values, as a reader of f64 sees them.
Number read_number(Value& value) {
  Number number;
  const std::string_view token = token_of(value);
  number_type type;
  if (value.get_number_type().get(type) == simdjson::SUCCESS) {
    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    if (type == number_type::unsigned_integer &&
        value.get_uint64().get(unsigned_value) == simdjson::SUCCESS) {
      number.kind = NumberKind::unsigned_integer;
      number.unsigned_value = unsigned_value;
      return number;
    }
    if (type == number_type::signed_integer &&
        value.get_int64().get(signed_value) == simdjson::SUCCESS) {
      if (signed_value >= 0 && !token.starts_with('-')) {
        number.kind = NumberKind::unsigned_integer;
        number.unsigned_value = static_cast<uint64_t>(signed_value);
        return number;
      }
      if (signed_value < 0) {
        number.kind = NumberKind::negative_integer;
        number.negative_value = signed_value;
        return number;
      }
    }
  }
  std::from_chars(token.data(), token.data() + token.size(), number.floating_value);
  return number;
}

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case NumberKind::unsigned_integer:
      return fmt::format("integer `{}`", number.unsigned_value);
    case NumberKind::negative_integer:
      return fmt::format("integer `{}`", number.negative_value);
    case NumberKind::floating:
      break;
  }
  std::string out = "floating point `";
  append_f64(out, number.floating_value);
  out += '`';
  return out;
}

}  // namespace

std::string malformed(simdjson::error_code error) {
  return fmt::format("malformed JSON: {}", simdjson::error_message(error));
}

std::string describe(Value& value) {
  json_type type;
  if (auto error = value.type().get(type)) return malformed(error);
  switch (type) {
    case json_type::null:
      return "null";
    case json_type::boolean: {
      bool flag = false;
      if (auto error = value.get_bool().get(flag)) return malformed(error);
      return flag ? "boolean `true`" : "boolean `false`";
    }
    case json_type::number:
      return describe_number(read_number(value));
    case json_type::string: {
      std::string_view text;
      if (auto error = value.get_string().get(text)) return malformed(error);
      std::string out = "string ";
      append_debug_string(out, text);
      return out;
    }
    case json_type::array:
      return "sequence";
    case json_type::object:
      return "map";
  }
  return "unknown";
}

std::string invalid_type(Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_length(uint64_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

bool is_null(Value& value) {
  json_type type;
  return value.type().get(type) == simdjson::SUCCESS && type == json_type::null;
}

ReadError read_string(Value& value, std::string& out) {
  json_type type;
  if (auto error = value.type().get(type)) return malformed(error);
  if (type != json_type::string) return invalid_type(value, "a string");
  // Most texts hold no escape: copy them straight from the input instead of unescaping.
  const std::string_view token = token_of(value);
  if (token.size() >= 2 && token.back() == '"' &&
      std::memchr(token.data(), '\\', token.size()) == nullptr) {
    out.assign(token.data() + 1, token.size() - 2);
    return std::nullopt;
  }
  std::string_view text;
  if (auto error = value.get_string().get(text)) return malformed(error);
  out.assign(text);
  return std::nullopt;
}

ReadError read_bool(Value& value, bool& out) {
  json_type type;
  if (auto error = value.type().get(type)) return malformed(error);
  if (type != json_type::boolean) return invalid_type(value, "a boolean");
  if (auto error = value.get_bool().get(out)) return malformed(error);
  return std::nullopt;
}

ReadError read_u64(Value& value, uint64_t& out, std::string_view expected) {
  json_type type;
  if (auto error = value.type().get(type)) return malformed(error);
  if (type != json_type::number) return invalid_type(value, expected);
  const Number number = read_number(value);
  switch (number.kind) {
    case NumberKind::unsigned_integer:
      out = number.unsigned_value;
      return std::nullopt;
    case NumberKind::negative_integer:
      return fmt::format("invalid value: {}, expected {}", describe_number(number), expected);
    case NumberKind::floating:
      return fmt::format("invalid type: {}, expected {}", describe_number(number), expected);
  }
  return std::nullopt;
}

}  // namespace morv::json

/*
 * Builds the error messages for reading JSON values and reads strings, booleans and unsigned
 * integers. `describe` renders a value's kind, and for scalars and strings its content;
 * `invalid_type`, `invalid_value` and `invalid_length` wrap that into one message. Each reader
 * returns an empty `ReadError` on success and writes `out`; otherwise `out` is left untouched and
 * the message is returned.
 */
#include "lib/json_read.h"

#include <fmt/format.h>

#include "lib/json_write.h"

namespace morv::json {

namespace {

using simdjson::dom::element_type;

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

}  // namespace

// Arrays and objects give only their kind, without contents. For example, the integer 5 gives
// "integer `5`" and the text a"b gives "string "a\"b"".
std::string describe(Value value) {
  switch (value.type()) {
    case element_type::NULL_VALUE:
      return "null";
    case element_type::BOOL:
      return value.get_bool().value() ? "boolean `true`" : "boolean `false`";
    case element_type::INT64:
      return fmt::format("integer `{}`", value.get_int64().value());
    case element_type::UINT64:
      return fmt::format("integer `{}`", value.get_uint64().value());
    case element_type::DOUBLE: {
      std::string out = "floating point `";
      append_f64(out, value.get_double().value());
      out += '`';
      return out;
    }
    case element_type::STRING: {
      std::string out = "string ";
      append_debug_string(out, value.get_string().value());
      return out;
    }
    case element_type::ARRAY:
      return "sequence";
    case element_type::OBJECT:
      return "map";
  }
  return "unknown";
}

std::string invalid_type(Value found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(Value found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(uint64_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

ReadError read_string(Value value, std::string& out) {
  std::string_view text;
  // `get` returns a nonzero error code when the value is not a string, which selects the error
  // branch.
  if (value.get_string().get(text)) return invalid_type(value, "a string");
  out.assign(text);
  return std::nullopt;
}

ReadError read_bool(Value value, bool& out) {
  if (value.get_bool().get(out)) return invalid_type(value, "a boolean");
  return std::nullopt;
}

ReadError read_u64(Value value, uint64_t& out, std::string_view expected) {
  // The parser keeps positive integers that fit as int64; both kinds are unsigned integers
  // when non-negative.
  switch (value.type()) {
    case element_type::UINT64:
      out = value.get_uint64().value();
      return std::nullopt;
    case element_type::INT64: {
      int64_t signed_value = value.get_int64().value();
      // A negative integer is an invalid value rather than an invalid type, so -3 gives "invalid
      // value: integer `-3`, expected …". A double such as 3.0 falls to the default case as an
      // invalid type.
      if (signed_value < 0) return invalid_value(value, expected);
      out = static_cast<uint64_t>(signed_value);
      return std::nullopt;
    }
    default:
      return invalid_type(value, expected);
  }
}

}  // namespace morv::json

/*
 * Validates JSON parsed by simdjson's on-demand API and reads single values, returning error texts
 * instead of throwing. `check_well_formed` walks a whole document once and rewinds it, so readers
 * can start again from the beginning. `read_string`, `read_bool` and `read_u64` check a value's
 * type before converting it. On mismatch they build "invalid type: …, expected …" from `describe`.
 * Numbers are sorted into unsigned, negative and floating kinds, so one literal always gets one
 * description. Integers beyond 64 bits and "-0" fall to floating.
 */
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
          // Doubled braces are literal in fmt, so the output is a backslash, "u{", the hex digits
          // and "}".
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The raw token can carry the blanks after the value. Cutting them leaves the number's text, or a
// string's closing quote, at the token's end.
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
  // A float beyond the range of a 64-bit float (1e400) has no shortest form: it shows its text.
  std::string_view beyond_range_text;
};

// Integers beyond 64 bits and "-0" are floating-point values, as a reader of f64 sees them.
Number read_number(Value& value) {
  Number number;
  const std::string_view token = token_of(value);
  number_type type;
  // Any other number type, or a failed integer read, falls through to parsing the token as a
  // double below.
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
      // Non-negative integers are counted as unsigned. "-0" reads as signed 0 but keeps its minus,
      // so it passes neither test and becomes the floating value -0.0.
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
  // An out-of-range result, such as 1e400, leaves `floating_value` at 0 and keeps the literal text
  // for the description instead.
  if (std::from_chars(token.data(), token.data() + token.size(), number.floating_value).ec ==
      std::errc::result_out_of_range) {
    number.beyond_range_text = token;
  }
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
  if (number.beyond_range_text.empty()) {
    append_f64(out, number.floating_value);
  } else {
    out += number.beyond_range_text;
  }
  out += '`';
  return out;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view token) {
  while (!token.empty() && is_blank(token.back())) token.remove_suffix(1);
  return token;
}

// The parser keeps one slot per open container and trusts its caller to stay below its limit.
constexpr int kMaxDepth = static_cast<int>(simdjson::DEFAULT_MAX_DEPTH) - 2;

// Every value read in full, containers depth first. `depth` is the value's own, the root's 1.
simdjson::error_code check_value(Value& value, int depth) {
  using simdjson::error_code;
  json_type type;
  if (error_code error = value.type().get(type)) return error;
  // Depth is checked only for containers, so a scalar one level below the deepest allowed
  // container still passes.
  if ((type == json_type::object || type == json_type::array) && depth > kMaxDepth) {
    return simdjson::DEPTH_ERROR;
  }
  switch (type) {
    case json_type::object: {
      simdjson::ondemand::object object;
      if (error_code error = value.get_object().get(object)) return error;
      // Every key is unescaped and every member value checked in turn, so a bad escape inside a
      // key also fails.
      for (auto member : object) {
        std::string_view key;
        Value member_value;
        if (error_code error = member.unescaped_key().get(key)) return error;
        if (error_code error = member.value().get(member_value)) return error;
        if (error_code error = check_value(member_value, depth + 1)) return error;
      }
      return simdjson::SUCCESS;
    }
    case json_type::array: {
      simdjson::ondemand::array array;
      if (error_code error = value.get_array().get(array)) return error;
      for (auto element : array) {
        Value element_value;
        if (error_code error = element.get(element_value)) return error;
        if (error_code error = check_value(element_value, depth + 1)) return error;
      }
      return simdjson::SUCCESS;
    }
    case json_type::string: {
      std::string_view text;
      // Reading the string forces its escapes to be decoded, which is where a bad escape gets
      // reported.
      return value.get_string().get(text);
    }
    case json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag);
    }
    case json_type::null: {
      bool null = false;
      if (error_code error = value.is_null().get(null)) return error;
      // An atom typed as null that does not read as null is reported as N_ATOM_ERROR.
      return null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
    case json_type::number:
      // The token is matched against the number grammar rather than converted. Integers beyond 64
      // bits still pass, while "01" and "1." fail.
      return is_json_number(value.raw_json_token()) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
  }
  return simdjson::TAPE_ERROR;
}

// A document that is one scalar: its single token must run to the end of the text.
simdjson::error_code check_scalar_document(simdjson::ondemand::document& document,
                                           std::string_view text) {
  using simdjson::error_code;
  std::string_view token;
  if (error_code error = document.raw_json_token().get(token)) return error;
  // The scalar's token must end exactly at the end of the text. Anything left after it gives
  // TRAILING_CONTENT.
  if (token.data() + token.size() != text.data() + text.size()) {
    return simdjson::TRAILING_CONTENT;
  }
  json_type type;
  if (error_code error = document.type().get(type)) return error;
  switch (type) {
    case json_type::string: {
      std::string_view unescaped;
      return document.get_string().get(unescaped);
    }
    // The parser's own root atoms refuse a long run of blanks after them: read the token.
    case json_type::boolean:
    case json_type::null: {
      // "truex" is typed as boolean from its first letter but fails this comparison, giving
      // T_ATOM_ERROR.
      const std::string_view atom = trimmed(token);
      return atom == "true" || atom == "false" || atom == "null" ? simdjson::SUCCESS
                                                                 : simdjson::T_ATOM_ERROR;
    }
    case json_type::number:
      return is_json_number(token) ? simdjson::SUCCESS : simdjson::NUMBER_ERROR;
    default:
      return simdjson::TAPE_ERROR;
  }
}

}  // namespace

std::string malformed(simdjson::error_code error) {
  return fmt::format("malformed JSON: {}", simdjson::error_message(error));
}

// Matches the JSON number grammar: an optional minus, then one lone 0 or a run of digits. An
// optional fraction with digits may follow, then an optional exponent with optional sign and
// digits, and nothing after. "-0.5e+3" passes; "+1", "01", ".5" and "1." fail.
bool is_json_number(std::string_view token) {
  token = trimmed(token);
  size_t i = 0;
  const size_t n = token.size();
  auto digits = [&] {
    const size_t first = i;
    while (i < n && is_digit(token[i])) ++i;
    return i > first;
  };
  if (i < n && token[i] == '-') ++i;
  // A leading 0 stands alone. In "01" the next digit is left unread and fails the final check.
  if (i < n && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

simdjson::error_code check_well_formed_value(Value& value) {
  // Starting from the value's own depth keeps a nested value under the same limit as a walk from
  // the root.
  return check_value(value, value.current_depth());
}

simdjson::error_code check_well_formed(simdjson::ondemand::document& document,
                                       std::string_view text) {
  bool scalar = false;
  simdjson::error_code error = document.is_scalar().get(scalar);
  if (!error) {
    if (scalar) {
      error = check_scalar_document(document, text);
    } else {
      Value root;
      error = document.get_value().get(root);
      // Containers start at depth 1, so nesting beyond `kMaxDepth` gives DEPTH_ERROR before the
      // parser reaches its own limit.
      if (!error) error = check_value(root, 1);
      // Past the root's end there is no location left; anything else is text after it.
      if (!error && document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
        error = simdjson::TRAILING_CONTENT;
      }
    }
  }
  // A fault can leave the document unusable, and it is not read again then.
  if (!error) document.rewind();
  // After an error the document has not been rewound, and callers must not read it again.
  return error;
}

// Names a value's kind and, for scalars, its value, to follow "invalid type:". Containers give
// only "sequence" or "map", and a read failure gives a malformed message instead.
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

// A value whose type cannot be read counts as not null.
bool is_null(Value& value) {
  json_type type;
  return value.type().get(type) == simdjson::SUCCESS && type == json_type::null;
}

ReadError read_string(Value& value, std::string& out) {
  json_type type;
  if (auto error = value.type().get(type)) return malformed(error);
  // The type is checked before any unescaping, so a number gives "invalid type: integer `5`,
  // expected a string".
  if (type != json_type::string) return invalid_type(value, "a string");
  // Most texts hold no escape: copy them straight from the input instead of unescaping.
  const std::string_view token = token_of(value);
  // Fast path: the token ends in a quote and holds no backslash, so the bytes between the quotes
  // are the string itself. "\"abc\"" gives abc, while a text with any escape goes to `get_string`.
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

// Only integers from 0 to 2^64-1 pass. -1 gives "invalid value: integer `-1`", while 1.5, -0 or a
// 20-digit integer beyond that range gives "invalid type: floating point …".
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

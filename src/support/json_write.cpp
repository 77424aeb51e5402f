/*
 * Appends JSON text for strings, unsigned integers and doubles to a caller's buffer. Strings
 * escape only quote, backslash and bytes below 0x20. Doubles take the shortest scientific digits
 * from to_chars and lay them out again as plain decimal or exponent text, chosen by their decimal
 * exponent.
 */
#include "support/json_write.h"

#include <charconv>
#include <cmath>

namespace morv::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Bytes from run_start up to i need no escape; they are flushed in one append when an escape
  // comes, or after the loop.
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out += '"';
}

void append_u64(std::string& out, uint64_t value) {
  // Twenty characters hold the largest uint64, which has twenty digits.
  char buf[20];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void append_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {  // JSON has no such numbers; never produced by our records
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form, then laid out the way readers expect.
  char sci[32];
  auto end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  std::string_view text(sci, end - sci);
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  size_t e_pos = text.find('e');
  int exponent = 0;
  // from_chars rejects a leading '+', so it is stepped over; "e-05" still reads as -5.
  std::from_chars(text.data() + e_pos + 1 + (text[e_pos + 1] == '+'), text.data() + text.size(),
                  exponent);
  std::string digits;
  digits += text[0];
  // The mantissa digits without the point: "1.2345e+03" gives "12345", and "1e+16" gives "1".
  if (e_pos > 1) digits.append(text.substr(2, e_pos - 2));

  if (negative) out += '-';
  // This also catches -0.0, which prints "-0.0" because its sign was already written.
  if (value == 0.0) {
    out += "0.0";
  } else if (exponent < -5 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    // 0.0025 is "2.5e-03", written as "0.", then two zeros, then "25".
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const size_t int_digits = static_cast<size_t>(exponent) + 1;
    // 100 ("1e+02", three integer digits) becomes "100.0"; 1234.5 (exponent 3, digits "12345")
    // splits as "1234.5".
    if (digits.size() <= int_digits) {
      out += digits;
      out.append(int_digits - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_digits);
      out += '.';
      out.append(digits, int_digits);
    }
  }
}

}  // namespace morv::json

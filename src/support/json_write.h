// Compact JSON text, appended to a caller-owned buffer. The output format is part of the
// command contract (exact escapes, shortest floats), so it is written here by hand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morv::json {

// Appends `text` as a JSON string: `"` and `\` escaped, control characters as \b \t \n \f \r
// or \u00xx, every other byte (including "/" and UTF-8 sequences) as is.
void append_string(std::string& out, std::string_view text);

void append_u64(std::string& out, uint64_t value);

// The shortest text that reads back as the same double; an integral value keeps ".0";
// magnitudes outside [1e-5, 1e16) use exponent form ("1e16", "5e-6").
void append_f64(std::string& out, double value);

// Appends `"key":` (the key needs no escaping: it is always one of ours).
inline void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

inline void append_u64_member(std::string& out, std::string_view key, uint64_t value) {
  append_key(out, key);
  append_u64(out, value);
}

inline void append_string_member(std::string& out, std::string_view key, std::string_view text) {
  append_key(out, key);
  append_string(out, text);
}

}  // namespace morv::json

#include "streaming/path_text.h"

#include <simdjson.h>

namespace morv {

namespace {

// U+FFFD, then U+0000: what stands before the two digits of a byte that is no valid UTF-8.
constexpr std::string_view kByteMark{"\xEF\xBF\xBD\0", 4};
constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the valid sequence starting at `i`, or of the maximal invalid subpart there
// (reported through `valid`).
size_t sequence_at(std::string_view s, size_t i, bool& valid) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  size_t width = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    valid = false;
    return 1;
  }
  size_t k = i + 1;
  if (k >= s.size() || byte(k) < low || byte(k) > high) {
    valid = false;
    return 1;
  }
  for (++k; k < i + width; ++k) {
    if (k >= s.size() || !is_continuation(byte(k))) {
      valid = false;
      return k - i;
    }
  }
  valid = true;
  return width;
}

}  // namespace

std::string path_to_text(std::string_view path) {
  if (simdjson::validate_utf8(path.data(), path.size())) return std::string(path);
  std::string text;
  text.reserve(path.size() + 8);
  size_t i = 0;
  while (i < path.size()) {
    if (static_cast<unsigned char>(path[i]) < 0x80) {
      text += path[i++];
      continue;
    }
    bool valid = false;
    const size_t length = sequence_at(path, i, valid);
    if (valid) {
      text.append(path.substr(i, length));
    } else {
      for (size_t k = i; k < i + length; ++k) {
        const auto byte = static_cast<unsigned char>(path[k]);
        text += kByteMark;
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xF];
      }
    }
    i += length;
  }
  return text;
}

std::optional<std::string> text_to_path(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  std::string path;
  path.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, kByteMark.size()) == kByteMark && i + kByteMark.size() + 2 <= text.size()) {
      const int high = hex_value(text[i + kByteMark.size()]);
      const int low = hex_value(text[i + kByteMark.size() + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      path += static_cast<char>(high << 4 | low);
      i += kByteMark.size() + 2;
      continue;
    }
    if (text[i] == '\0') return std::nullopt;
    path += text[i++];
  }
  // Bytes written in the escaped form that make up a valid sequence have a text of their own;
  // accepting both would give one path two texts.
  if (path_to_text(path) != text) return std::nullopt;
  return path;
}

std::string_view final_component(std::string_view path) {
  // Walk back over separators and "." components, which name no file of their own.
  size_t end = path.size();
  while (end > 0) {
    if (path[end - 1] == '/') {
      --end;
      continue;
    }
    const size_t slash = path.rfind('/', end - 1);
    const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = path.substr(start, end - start);
    if (component == ".") {
      end = start;
      continue;
    }
    if (component == "..") return {};
    return component;
  }
  return {};
}

}  // namespace morv

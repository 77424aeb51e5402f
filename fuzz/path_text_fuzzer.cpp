// The text of a path and the path of a text undo each other: every byte string gets a valid
// UTF-8 text that leads back to it, and every text that is taken back is the text of its path.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "streaming/path_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.find('\0') == std::string_view::npos) {
    const std::string text = morv::path_to_text(bytes);
    if (!simdjson::validate_utf8(text.data(), text.size())) __builtin_trap();
    const auto back = morv::text_to_path(text);
    if (!back || *back != bytes) __builtin_trap();
  }
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) {
    const auto path = morv::text_to_path(bytes);
    if (path && (path->find('\0') != std::string::npos || morv::path_to_text(*path) != bytes)) {
      __builtin_trap();
    }
  }
  return 0;
}

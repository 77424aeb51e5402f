// Turning platform paths (arbitrary bytes on Linux) into the text that records carry.
#pragma once

#include <string>
#include <string_view>

namespace morv {

// The path as UTF-8 text: every byte sequence that is not valid UTF-8 becomes one U+FFFD per
// maximal invalid subpart; nothing else changes.
std::string path_to_text(std::string_view path);

// The last normal component ("c" for "a/b/c", "a/b/c/" and "a/b/c/."); empty when the path
// has none ("", "/", ".", "a/..").
std::string_view final_component(std::string_view path);

}  // namespace morv

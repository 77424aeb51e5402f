// Turning platform paths (arbitrary bytes on Linux) into the text that records carry, and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morv {

// The path as UTF-8 text. A path that is valid UTF-8 is its own text. Each byte that is not part
// of a valid UTF-8 sequence becomes U+FFFD, U+0000 and the byte's two lower-case hexadecimal
// digits. No path holds U+0000, so this form never stands for a valid name, and distinct paths
// give distinct texts.
std::string path_to_text(std::string_view path);

// The path a text stands for: the inverse of `path_to_text`. Nothing for a text that no path
// gives: one holding U+0000 outside that form, or a form that stands for a valid sequence.
std::optional<std::string> text_to_path(std::string_view text);

// The last normal component ("c" for "a/b/c", "a/b/c/" and "a/b/c/."); empty when the path
// has none ("", "/", ".", "a/..").
std::string_view final_component(std::string_view path);

}  // namespace morv

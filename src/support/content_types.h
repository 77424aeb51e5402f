// The content type of a web export's file, from its name: one table for the window, which
// serves the export from memory, and the local service, which serves it from a folder.
#pragma once

#include <span>
#include <string_view>

namespace morv {

struct ContentType {
  std::string_view extension;  // with its dot, in lower case
  std::string_view type;
};

// Every extension with a type of its own.
std::span<const ContentType> content_types();

// The type for `path`'s extension, whatever its case; "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view path);

}  // namespace morv

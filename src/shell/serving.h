// How a page request is answered from the asset table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_table.h"

namespace morv::shell {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path);

// The asset for a request path (query and fragment already removed): the path itself, the path
// plus ".html", the path plus "/index.html", for a path ending in "/" the path plus
// "index.html", and finally the landing page "/index.html".
const EmbeddedAsset& resolve_asset(const AssetTable& table, std::string_view path);

// The URL path of a request URI: no scheme or host, no query or fragment, percent-escapes
// decoded; "/" when there is none.
std::string request_path(std::string_view uri);

bool is_html(std::string_view path);

// The file's bytes, or nothing when the stream is not valid Brotli.
std::optional<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace morv::shell

// The web export compiled into the executable: every file Brotli-compressed under its URL path,
// with the script hash sources that the page policy needs. Generated at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace morv::shell {

struct EmbeddedAsset {
  std::string_view path;                                   // URL path, beginning with "/"
  std::span<const uint8_t> brotli;                         // the file's bytes as one Brotli stream
  std::span<const std::string_view> inline_script_hashes;  // HTML pages only, document order
};

// The build-time settings that decide the page's connect-src origins; empty when not set.
struct ServiceSettings {
  std::string_view hosted_service_url;
  std::string_view box_api_origin;
  std::string_view box_auth_origin;
  std::string_view dropbox_api_origin;
  std::string_view dropbox_content_origin;
  std::string_view box_download_origin;        // where the first service's downloads come from
  std::string_view box_representation_origin;  // its text renditions
  std::string_view dropbox_link_origin;        // the second service's temporary links
};

struct AssetTable {
  std::span<const EmbeddedAsset> assets;                 // sorted by path
  std::span<const std::string_view> script_file_hashes;  // one per .js / .mjs file
  ServiceSettings settings;
};

// The table of this executable.
const AssetTable& embedded_asset_table();

}  // namespace morv::shell

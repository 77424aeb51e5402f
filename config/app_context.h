// The compiled-in application context the shell is started with: package information,
// configuration, the one window, the page policy, the window icon, the asset table and the
// permission set. Nothing of it is read from disk at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.h"
#include "shell/asset_table.h"

namespace morv::config {

struct PackageInfo {
  std::string_view product_name;
  std::string_view version;
  std::string_view package_name;
};

struct WindowConfig {
  std::string_view label;
  std::string_view start_page;
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool decorations = false;
  bool resizable = true;
};

// The default window icon: 32 x 32 RGBA pixels.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

struct AppContext {
  PackageInfo package;
  std::string_view identifier;
  WindowConfig window;
  WindowIcon icon;
  // The page policy without the per-page hash sources (see page_security_policy).
  std::vector<std::string> connect_sources;
  const shell::AssetTable* assets = nullptr;
  const PermissionGrant* permissions = nullptr;
};

AppContext build_app_context(const shell::AssetTable& assets);

// connect-src beyond 'self', from the build-time settings: an https service reaches every
// subdomain of its domain; a local service (http on loopback) only its exact origin. Anything
// else adds nothing.
std::vector<std::string> connect_sources(const shell::ServiceSettings& settings);

// The Content-Security-Policy header of one HTML page: script-src extended by the hash source of
// every JavaScript file and of each inline script of that page.
std::string page_security_policy(const AppContext& context,
                                 std::span<const std::string_view> inline_script_hashes);

}  // namespace morv::config

// The page's permission set: the shell operations that window "main" may call on local content.
// The six native commands are outside it: they are always callable.
#pragma once

#include <span>
#include <string_view>

namespace morv::config {

struct PermissionGrant {
  std::string_view window;                       // the one window the grant covers
  std::span<const std::string_view> operations;  // "module.operation", sorted
};

// The grant of this application: 98 operations for window "main".
const PermissionGrant& permission_grant();

// True when `operation` is granted to `window`.
bool is_granted(const PermissionGrant& grant, std::string_view window, std::string_view operation);

}  // namespace morv::config

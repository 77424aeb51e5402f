/*
 * Holds the fixed list of shell operations granted to window "main" and answers whether one call
 * is allowed. The list is a constexpr array, checked at compile time for order, uniqueness and its
 * count of 98. permission_grant wraps it once in a static grant. is_granted then matches the
 * window name exactly and finds the operation by binary search.
 */
#include "config/permissions.h"

#include <algorithm>
#include <array>

namespace morv::config {

namespace {

// Each module's default set, plus the window operations the title bar needs.
constexpr auto kGranted = std::to_array<std::string_view>({
    // Application (7)
    "app.bundle_type",
    "app.identifier",
    "app.name",
    "app.register_listener",
    "app.remove_listener",
    "app.shell_version",
    "app.version",
    // Dialogs (5)
    "dialog.ask",
    "dialog.confirm",
    "dialog.message",
    "dialog.open",
    "dialog.save",
    // Events (4)
    "event.emit",
    "event.emit_to",
    "event.listen",
    "event.unlisten",
    // Images (5)
    "image.from_bytes",
    "image.from_path",
    "image.new",
    "image.rgba",
    "image.size",
    // Menus (22)
    "menu.append",
    "menu.create_default",
    "menu.get",
    "menu.insert",
    "menu.is_checked",
    "menu.is_enabled",
    "menu.items",
    "menu.new",
    "menu.popup",
    "menu.prepend",
    "menu.remove",
    "menu.remove_at",
    "menu.set_accelerator",
    "menu.set_as_app_menu",
    "menu.set_as_help_menu",
    "menu.set_as_window_menu",
    "menu.set_as_windows_menu",
    "menu.set_checked",
    "menu.set_enabled",
    "menu.set_icon",
    "menu.set_text",
    "menu.text",
    // Paths (8)
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "path.resolve_directory",
    // Resources (1)
    "resources.close",
    // Tray (11)
    "tray.get_by_id",
    "tray.new",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_icon_as_template",
    "tray.set_menu",
    "tray.set_show_menu_on_left_click",
    "tray.set_temp_dir_path",
    "tray.set_title",
    "tray.set_tooltip",
    "tray.set_visible",
    // Web views (4)
    "webview.list",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    // Windows: the default set (26) plus minimise, close, toggle maximise, focus, dragging (5)
    "window.available_monitors",
    "window.close",
    "window.current_monitor",
    "window.cursor_position",
    "window.inner_position",
    "window.inner_size",
    "window.is_always_on_top",
    "window.is_closable",
    "window.is_decorated",
    "window.is_enabled",
    "window.is_focused",
    "window.is_fullscreen",
    "window.is_maximizable",
    "window.is_maximized",
    "window.is_minimizable",
    "window.is_minimized",
    "window.is_resizable",
    "window.is_visible",
    "window.list",
    "window.minimize",
    "window.monitor_from_point",
    "window.outer_position",
    "window.outer_size",
    "window.primary_monitor",
    "window.scale_factor",
    "window.set_focus",
    "window.start_dragging",
    "window.theme",
    "window.title",
    "window.toggle_maximize",
    "window.toggle_maximize_on_drag_region",
});

// Strict less-than between neighbours proves both order and uniqueness: a repeated entry fails it
// just as an out-of-place one does.
constexpr bool sorted_and_unique() {
  for (size_t i = 1; i < kGranted.size(); ++i) {
    if (!(kGranted[i - 1] < kGranted[i])) return false;
  }
  return true;
}
static_assert(sorted_and_unique(), "keep the grant sorted: lookups use binary search");
// 98 is the sum of the group counts in the list's comments (7+5+4+5+22+8+1+11+4+31); adding or
// removing an entry means changing this number and the header's comment too.
static_assert(kGranted.size() == 98);

}  // namespace

const PermissionGrant& permission_grant() {
  // Built once, on the first call. The span refers to kGranted, which lives for the whole program,
  // so the returned reference never dangles.
  static const PermissionGrant grant{"main", kGranted};
  return grant;
}

bool is_granted(const PermissionGrant& grant, std::string_view window, std::string_view operation) {
  // Both parts must hold. ("main", "window.close") is granted; ("main", "window.maximize") is not,
  // since only toggle_maximize is listed. No operation is granted to any other window.
  return window == grant.window &&
         std::binary_search(grant.operations.begin(), grant.operations.end(), operation);
}

}  // namespace morv::config

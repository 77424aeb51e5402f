/*
 * Tests how the config layer turns shell service settings into connect-src sources, builds the
 * page's Content-Security-Policy from an asset table, fills the fixed app context and checks the
 * operation grant. ServiceSettings is eight positional URL strings. connect_sources keeps the
 * non-empty ones in slot order as bare origins, without paths. It widens some https hosts to a
 * wildcard over their last two labels, lists each merged source once, and drops plain http except
 * to loopback hosts.
 */
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/permissions.h"

namespace morv::config {
namespace {

TEST(ConnectSources, FollowTheServiceSettings) {
  // The first slot becomes *.supabase.co. The second and third both give *.box.com, listed once.
  // The fourth and fifth stay exact, and empty slots add nothing.
  shell::ServiceSettings settings{"https://abcdefgh.supabase.co",
                                  "https://api.box.com",
                                  "https://account.box.com",
                                  "https://api.dropboxapi.com",
                                  "https://content.dropboxapi.com",
                                  "",
                                  "",
                                  ""};
  EXPECT_EQ(
      connect_sources(settings),
      (std::vector<std::string>{"https://*.supabase.co", "https://*.box.com",
                                "https://api.dropboxapi.com", "https://content.dropboxapi.com"}));
}

TEST(ConnectSources, AdmitTheDownloadHosts) {
  // The download hosts in slots six to eight are kept as written, including one that already
  // starts with a wildcard.
  shell::ServiceSettings defaults{
      "https://abcdefgh.supabase.co",   "https://api.box.com",
      "https://account.box.com",        "https://api.dropboxapi.com",
      "https://content.dropboxapi.com", "https://dl.boxcloud.com",
      "https://public.boxcloud.com",    "https://*.dl.dropboxusercontent.com"};
  EXPECT_EQ(connect_sources(defaults),
            (std::vector<std::string>{
                "https://*.supabase.co", "https://*.box.com", "https://api.dropboxapi.com",
                "https://content.dropboxapi.com", "https://dl.boxcloud.com",
                "https://public.boxcloud.com", "https://*.dl.dropboxusercontent.com"}));
  // The loopback stand-ins of the test export (web/test-export.env, and the same case in
  // web/tests/unit/serve-rules.test.ts).
  shell::ServiceSettings stand_ins{"http://127.0.0.1:54329",         "http://127.0.0.1:54331",
                                   "http://127.0.0.1:54332",         "http://127.0.0.1:54335",
                                   "https://content.dropboxapi.com", "http://127.0.0.1:54333/",
                                   "http://127.0.0.1:54334",         "http://127.0.0.1:54337"};
  // Loopback origins pass over plain http and keep their ports, and the trailing slash of slot six
  // is dropped.
  EXPECT_EQ(connect_sources(stand_ins),
            (std::vector<std::string>{"http://127.0.0.1:54329", "http://127.0.0.1:54331",
                                      "http://127.0.0.1:54332", "http://127.0.0.1:54335",
                                      "https://content.dropboxapi.com", "http://127.0.0.1:54333",
                                      "http://127.0.0.1:54334", "http://127.0.0.1:54337"}));
  // A plain-http download host that is not loopback yields no source.
  shell::ServiceSettings plain_http_download{"", "", "", "", "", "http://dl.example.com", "", ""};
  EXPECT_EQ(connect_sources(plain_http_download), std::vector<std::string>{});
}

TEST(ConnectSources, LocalServiceIsItsExactOrigin) {
  struct Case {
    const char* url;
    std::vector<std::string> expected;
  };
  // Only the first slot is set. Loopback addresses, by IP or by localhost, keep scheme, host and
  // port and lose the path. https hosts are lowercased and cut to their last two labels under a
  // wildcard, and malformed or empty input yields nothing.
  const Case cases[] = {
      {"http://127.0.0.1:54321", {"http://127.0.0.1:54321"}},
      {"http://localhost:54321/rest/v1", {"http://localhost:54321"}},
      {"https://example.com", {"https://*.example.com"}},
      {"HTTPS://Project.Example.COM/", {"https://*.example.com"}},
      {"https://a.b.example.com", {"https://*.example.com"}},
      // Plain http to another machine would send the session in the clear: never allowed.
      {"http://service.example.com", {}},
      {"not a url", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connect_sources({c.url, "", "", "", "", "", "", ""}), c.expected) << c.url;
  }
}

TEST(PagePolicy, ExtendsScriptSrcWithEveryScriptAndThePagesInlineScripts) {
  const std::string_view files[] = {"'sha256-js1'", "'sha256-js2'"};
  shell::AssetTable table{{}, files, {"http://127.0.0.1:54321", "", "", "", "", "", "", ""}};
  const AppContext context = build_app_context(table);
  const std::string_view inline_hashes[] = {"'sha256-in1'"};
  // script-src lists 'self' and 'unsafe-inline', then every asset script hash in table order, then
  // the page's inline hashes. connect-src takes its sources from the table's settings, and the
  // other directives are fixed.
  EXPECT_EQ(page_security_policy(context, inline_hashes),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'sha256-js1' 'sha256-js2' "
            "'sha256-in1'; style-src 'self' 'unsafe-inline'; connect-src 'self' "
            "http://127.0.0.1:54321; img-src 'self' data: blob:; font-src 'self' data:");
}

TEST(AppContext, HoldsTheWindowAndTheIcon) {
  // An empty asset table still yields the fixed identity, the window sizes and an undecorated
  // window.
  const AppContext context = build_app_context(shell::AssetTable{});
  EXPECT_EQ(context.identifier, "com.morv.desktop");
  EXPECT_EQ(context.package.product_name, "MORV");
  EXPECT_EQ(context.package.version, "0.1.0");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.start_page, "index.html");
  EXPECT_EQ(std::pair(context.window.width, context.window.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(context.window.min_width, context.window.min_height), std::pair(900, 600));
  EXPECT_FALSE(context.window.decorations);
  // 4096 bytes hold 1024 RGBA pixels. Each pixel's last three bytes are fixed values, while the
  // first is not checked.
  ASSERT_EQ(context.icon.rgba.size(), 4096u);
  for (size_t i = 0; i < context.icon.rgba.size(); i += 4) {
    ASSERT_EQ(context.icon.rgba[i + 1], 212);
    ASSERT_EQ(context.icon.rgba[i + 2], 170);
    ASSERT_EQ(context.icon.rgba[i + 3], 255);
  }
}

TEST(Permissions, GrantCoversWindowMainOnly) {
  const auto& grant = permission_grant();
  // Each listed operation is granted for the window labelled main and refused for any other label.
  // Names outside the grant are refused, and matching is case-sensitive, so window.Minimize fails.
  EXPECT_EQ(grant.operations.size(), 98u);
  for (const char* granted : {"window.minimize", "window.toggle_maximize", "window.close",
                              "window.start_dragging", "window.is_maximized", "event.listen",
                              "event.unlisten", "dialog.message", "dialog.confirm"}) {
    EXPECT_TRUE(is_granted(grant, "main", granted)) << granted;
    EXPECT_FALSE(is_granted(grant, "other", granted)) << granted;
  }
  for (const char* refused :
       {"window.set_size", "window.set_title", "window.maximize", "window.set_fullscreen",
        "shell.execute", "fs.read_file", "", "window.Minimize"}) {
    EXPECT_FALSE(is_granted(grant, "main", refused)) << refused;
  }
}

}  // namespace
}  // namespace morv::config

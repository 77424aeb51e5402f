/*
 * Checks content_type_for on a table of paths. The type follows the extension of the last path
 * part regardless of case, and it is application/octet-stream when that part has no extension,
 * even if a folder name has one.
 */
#include "support/content_types.h"

#include <gtest/gtest.h>

#include <utility>

namespace morv {
namespace {

TEST(ContentType, FromTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/_next/static/chunks/a.js", "text/javascript; charset=utf-8"},
      {"/x.mjs", "text/javascript; charset=utf-8"},
      {"/s.CSS", "text/css; charset=utf-8"},
      {"/__next._tree.txt", "text/plain; charset=utf-8"},
      {"/m.json", "application/json"},
      {"/i.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/_next/static/media/f.woff2", "font/woff2"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace morv

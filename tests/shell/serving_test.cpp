/*
 * Tests serving of Brotli-packed assets. The fixture compresses a few text pages and points an
 * AssetTable at them. served() then maps a URI through request_path, resolve_asset and decompress
 * and returns the text. Each page's text names its own path, so the expected string shows which
 * asset a URI resolved to.
 */
#include "shell/serving.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace morv::shell {
namespace {

// A small export: the table keeps its keys sorted, as the generator writes it.
class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path :
         {"/404.html", "/app/settings/index.html", "/docs/api/index.html", "/docs/api.txt",
          "/index.html", "/index.txt", "/login.html", "/login/index.html"}) {
      // Each asset's text is "content of " followed by its path.
      add(path, std::string("content of ") + path);
    }
    table_.assets = assets_;
  }

  void add(std::string_view path, const std::string& text) {
    // Builds a buffer sized by BrotliEncoderMaxCompressedSize, compresses at quality 5, then
    // shrinks it to the size the encoder wrote.
    auto& packed = packed_.emplace_back(BrotliEncoderMaxCompressedSize(text.size()), 0);
    size_t size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      packed.data()));
    packed.resize(size);
    assets_.push_back({path, packed, {}});
  }

  std::string served(std::string_view uri) {
    // Follows the same route a page request takes: reduce the URI to a path, pick an asset, unpack
    // it.
    return *decompress(resolve_asset(table_, request_path(uri)));
  }

  std::deque<std::vector<uint8_t>> packed_;
  std::vector<EmbeddedAsset> assets_;
  AssetTable table_;
};

TEST_F(ServingTest, LookupOrderEndsAtTheLandingPage) {
  struct Case {
    const char* uri;
    const char* served_from;
  };
  // Exact files win, and a query or fragment is ignored. Percent escapes are decoded, a folder
  // route serves its index.html, and a bare name prefers the .html file. Anything unknown or
  // undecodable falls back to /index.html.
  const Case cases[] = {
      {"morv://localhost/", "/index.html"},
      {"morv://localhost", "/index.html"},
      {"morv://localhost/index.txt", "/index.txt"},
      {"morv://localhost/index.txt?_rsc=1a2b", "/index.txt"},  // the query is ignored
      {"morv://localhost/app/settings", "/app/settings/index.html"},
      {"morv://localhost/app/settings/", "/app/settings/index.html"},
      // A trailing slash reaches the route's own page, not the ".html" twin or the landing page.
      {"morv://localhost/docs/api/", "/docs/api/index.html"},
      {"morv://localhost/login", "/login.html"},
      {"morv://localhost/login/", "/login/index.html"},
      {"morv://localhost/app/dashboard/new", "/index.html"},
      {"morv://localhost/api/errors", "/index.html"},
      {"morv://localhost/log%69n/#top", "/login/index.html"},
      {"morv://localhost/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(served(c.uri), std::string("content of ") + c.served_from) << c.uri;
  }
}

TEST_F(ServingTest, CorruptStreamsAreReportedNotServed) {
  // Arbitrary bytes, and a valid stream cut to three bytes, both yield an empty result rather than
  // partial text.
  const uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  EXPECT_FALSE(decompress({"/x", garbage, {}}));
  EXPECT_FALSE(decompress({"/x", std::span(packed_.front()).first(3), {}}));
}

TEST_F(ServingTest, LargeFilesDecodeWhole) {
  // A 300000-byte text with a varying letter every seventh byte, much larger than the fixture
  // pages, must come back complete.
  std::string big(300000, 'a');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  add("/zz.js", big);
  EXPECT_EQ(*decompress(assets_.back()), big);
}

}  // namespace
}  // namespace morv::shell

/*
 * Turns a request URI into an embedded asset. request_path strips scheme, host, query and
 * fragment, then percent-decodes what remains. resolve_asset tries the path and its ".html" and
 * index forms against the table. decompress inflates the asset's Brotli bytes. The binary search
 * in find_asset requires table.assets to be sorted by path in std::string_view order.
 */
#include "shell/serving.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace morv::shell {

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view path) {
  // lower_bound finds the first path not less than the key. The equality check afterwards rejects
  // that neighbour when the exact path is absent.
  const auto at = std::lower_bound(
      table.assets.begin(), table.assets.end(), path,
      [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  return at != table.assets.end() && at->path == path ? &*at : nullptr;
}

const EmbeddedAsset& resolve_asset(const AssetTable& table, std::string_view path) {
  const std::string base(path);
  // For example, "/docs" tries "/docs", then "/docs.html", then "/docs/index.html". For "/docs/",
  // the third try gives "/docs//index.html", so the trailing-slash branch below supplies
  // "/docs/index.html". Any unmatched path gets the landing page.
  if (const auto* found = find_asset(table, base)) return *found;
  if (const auto* found = find_asset(table, base + ".html")) return *found;
  if (const auto* found = find_asset(table, base + "/index.html")) return *found;
  // The export is reached with trailing slashes: "/docs/api/" is "/docs/api/index.html".
  if (base.ends_with('/')) {
    if (const auto* found = find_asset(table, base + "index.html")) return *found;
  }
  return *find_asset(table, "/index.html");  // the generator refuses an export without it
}

std::string request_path(std::string_view uri) {
  const size_t scheme_end = uri.find("://");
  size_t start = 0;
  if (scheme_end != std::string_view::npos) {
    start = uri.find('/', scheme_end + 3);
    if (start == std::string_view::npos) return "/";
  }
  std::string_view path = uri.substr(start);
  // npos is the largest size_t, so a missing '?' or '#' never shortens the path, and whichever of
  // the two comes first cuts it.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (path.empty()) return "/";
  std::unique_ptr<char, decltype(&g_free)> decoded(
      g_uri_unescape_segment(path.data(), path.data() + path.size(), nullptr), &g_free);
  // An escape that cannot be decoded (or decodes to NUL) names no asset: keep the raw text.
  return decoded ? std::string(decoded.get()) : std::string(path);
}

bool is_html(std::string_view path) {
  return path.ends_with(".html");
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  // Failing to create a decoder also yields nothing, which the caller reports as a corrupt asset.
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = asset.brotli.size();
  const uint8_t* next_in = asset.brotli.data();
  // Output is produced in 64 KiB chunks; each pass appends exactly what the decoder wrote into the
  // chunk.
  std::array<uint8_t, 65536> chunk;
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // All input is supplied at once, so NEEDS_MORE_INPUT means a truncated stream. It and ERROR
    // both give nothing; only NEEDS_MORE_OUTPUT loops again.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace morv::shell

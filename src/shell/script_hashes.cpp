/*
 * Builds the hash sources that let a page policy permit exactly the stored inline scripts.
 * inline_script_texts scans HTML for script elements without a src attribute and returns views of
 * their bodies. sha256_hash_source turns each body's bytes into a quoted "'sha256-...'" source.
 * The scanner is a small case-insensitive tag reader, not a full HTML parser: it walks from one
 * "<script" to the following "</script". The returned views point into the caller's buffer, which
 * must outlive them.
 */
#include "shell/script_hashes.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace morv::shell {

std::string sha256_hash_source(std::string_view bytes) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                  &g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  // A SHA-256 digest is always 32 bytes. length goes in as the buffer size and comes back as the
  // digest length, so the Base64 text is 44 characters long, padding included.
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum.get(), digest, &length);
  gchar* base64 = g_base64_encode(digest, length);
  std::string source = "'sha256-";
  source += base64;
  source += "'";
  g_free(base64);
  return source;
}

namespace {

// Only `text` is folded to lower case, so `lower` must already be lower case: "SRC" matches "src",
// but nothing matches a pattern "SRC". Differing lengths fail at once.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Only positions holding '<' are tried. Near the end of the input, substr returns fewer characters
// than the pattern, so the comparison fails instead of reading past the end.
size_t find_ignoring_case(std::string_view html, std::string_view lower, size_t from) {
  for (size_t at = html.find('<', from); at != std::string_view::npos;
       at = html.find('<', at + 1)) {
    if (equals_ignoring_case(html.substr(at, lower.size()), lower)) return at;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Reads the attributes of a start tag from just after its name. Returns the position after ">"
// and whether a src attribute was present, or npos for an unterminated tag.
size_t scan_start_tag(std::string_view html, size_t at, bool& has_src) {
  has_src = false;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') return at + 1;
    if (is_space(c) || c == '/') {
      ++at;
      continue;
    }
    const size_t name_start = at;
    while (at < html.size() && !is_space(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/') {
      ++at;
    }
    // An attribute named src in any letter case counts, with or without a value, so `<script SRC>`
    // is treated as external and not hashed.
    if (equals_ignoring_case(html.substr(name_start, at - name_start), "src")) has_src = true;
    while (at < html.size() && is_space(html[at])) ++at;
    if (at < html.size() && html[at] == '=') {
      ++at;
      while (at < html.size() && is_space(html[at])) ++at;
      // A quoted value is skipped whole, so a '>' inside quotes does not end the tag. An unclosed
      // quote makes the whole tag unterminated.
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        const size_t close = html.find(html[at], at + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        at = close + 1;
      } else {
        while (at < html.size() && !is_space(html[at]) && html[at] != '>') ++at;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> inline_script_texts(std::string_view html) {
  std::vector<std::string_view> texts;
  size_t at = 0;
  while ((at = find_ignoring_case(html, "<script", at)) != std::string_view::npos) {
    // 7 is the length of "<script", so `at` now points at the character after the tag name.
    at += 7;
    if (at < html.size() && !is_space(html[at]) && html[at] != '>' && html[at] != '/') {
      continue;  // a longer tag name such as <scripts>
    }
    bool has_src = false;
    const size_t body = scan_start_tag(html, at, has_src);
    // An unterminated start tag or a missing end tag stops the scan. The scripts found before it
    // are still returned.
    if (body == std::string_view::npos) break;
    const size_t end = find_ignoring_case(html, "</script", body);
    if (end == std::string_view::npos) break;
    if (!has_src) texts.push_back(html.substr(body, end - body));
    // 8 is the length of "</script". The end tag is searched from the body start, so text like
    // "<script>" inside a script body stays part of that body.
    at = end + 8;
  }
  return texts;
}

}  // namespace morv::shell

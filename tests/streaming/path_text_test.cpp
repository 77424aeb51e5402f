#include "streaming/path_text.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(PathText, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r = kFffd;
  const std::pair<std::string, std::string> cases[] = {
      {"plain/ascii.txt", "plain/ascii.txt"},
      {"caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x93\x84",
       "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x93\x84"},
      {"bad\xFFname", "bad" + r + "name"},
      {"cut\xC3", "cut" + r},  // truncated at the end
      {"\xE2\x82"
       "a",
       r + "a"},                            // truncated before ASCII
      {"\xF0\x9F\x98/x", r + "/x"},         // three of four bytes
      {"\xE0\x80\x80", r + r + r},          // overlong: no valid prefix
      {"\xED\xA0\x80", r + r + r},          // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xC0\xAF", r + r},                  // never-valid lead byte
      {"\x80\xBF", r + r},                  // lone continuation bytes
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(path_to_text(path), text) << "for " << ::testing::PrintToString(path);
  }
}

TEST(PathText, FinalComponentSkipsSeparatorsAndDots) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.txt", "c.txt"},
      {"c.txt", "c.txt"},
      {"a/b/", "b"},
      {"a/b/.", "b"},
      {"a//b//", "b"},
      {"/", ""},
      {"", ""},
      {".", ""},
      {"a/..", ""},
      {"..", ""},
      {"./x", "x"},
      {"/abs/file", "file"},
      {"a/.../", "..."},
      {"a/.hidden", ".hidden"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(final_component(path), name) << path;
}

}  // namespace
}  // namespace morv

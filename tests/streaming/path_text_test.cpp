#include "streaming/path_text.h"

#include <gtest/gtest.h>

#include <set>

namespace morv {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

// What a byte that is no valid UTF-8 becomes: U+FFFD, U+0000 and two lower-case hex digits.
std::string escaped(const char* digits) {
  return std::string(kFffd) + '\0' + digits;
}

TEST(PathText, WritesEachByteOfAnInvalidSequenceInTheEscapedForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/ascii.txt", "plain/ascii.txt"},
      {"caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x93\x84",
       "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x93\x84"},
      {"bad\xFFname", "bad" + escaped("ff") + "name"},
      {"cut\xC3", "cut" + escaped("c3")},  // truncated at the end
      {"\xE2\x82"
       "a",
       escaped("e2") + escaped("82") + "a"},  // truncated before ASCII
      {"\xF0\x9F\x98/x", escaped("f0") + escaped("9f") + escaped("98") + "/x"},
      {"\xE0\x80\x80", escaped("e0") + escaped("80") + escaped("80")},  // overlong
      {"\xED\xA0\x80", escaped("ed") + escaped("a0") + escaped("80")},  // a UTF-16 surrogate
      {"\xC0\xAF", escaped("c0") + escaped("af")},                      // never-valid lead byte
      {"x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},  // a valid U+FFFD stays as it is
  };
  for (const auto& [path, text] : cases) {
    EXPECT_EQ(path_to_text(path), text) << "for " << ::testing::PrintToString(path);
    EXPECT_EQ(text_to_path(text), path) << "back from " << ::testing::PrintToString(text);
  }
}

TEST(PathText, DistinctNamesKeepDistinctTexts) {
  // Names that one replacement character used to merge, and a valid name that spells out the
  // escaped form of another's byte as far as a valid name can.
  const std::string names[] = {"x\xFF",
                               "x\xFE",
                               "x\xEF\xBF\xBD",
                               "x\xEF\xBF\xBD"
                               "ff",
                               "x\xEF\xBF\xBD\\0ff",
                               "x"};
  std::set<std::string> texts;
  for (const auto& name : names) texts.insert(path_to_text(name));
  EXPECT_EQ(texts.size(), std::size(names));
}

TEST(PathText, RefusesTextsThatNoPathGives) {
  const std::string refused[] = {
      std::string("a\0b", 3),            // a NUL that is no escape
      std::string("a\0", 2),             // at the end
      escaped("FF"),                     // upper-case digits
      escaped("f"),                      // one digit
      escaped("41"),                     // "A" is valid and has a text of its own
      escaped("c3") + escaped("a9"),     // so is U+00E9
      std::string(kFffd) + '\0' + "zz",  // no digits
  };
  for (const auto& text : refused) {
    EXPECT_EQ(text_to_path(text), std::nullopt) << ::testing::PrintToString(text);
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

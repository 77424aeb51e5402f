/*
 * Checks the fast scan of the sourceFiles and targetFiles lists against the general reader. On
 * text the scan accepts, both must give equal owned lists; on everything else the scan must return
 * nothing, so the general reader can run instead. The general reader parses with simdjson on
 * demand and deserializes each list, while the scan's views are cloned into owned metadata before
 * the comparison. Hand-written cases cover accepted and declined forms, and random texts of
 * several megabytes exercise the chunked reading.
 */
#include "reconciler/file_list_scan.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <random>

#include "support/json_write.h"

namespace morv {
namespace {

struct Lists {
  std::vector<NativeFileMetadata> sources, targets;
  bool operator==(const Lists&) const = default;
};

// The general reader, as the dispatcher runs it when the scan declines.
std::optional<Lists> read_generally(const std::string& text) {
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::ondemand::document document;
  if (parser.iterate(padded).get(document)) return std::nullopt;
  Lists lists;
  for (auto [key, out] :
       {std::pair{"sourceFiles", &lists.sources}, {"targetFiles", &lists.targets}}) {
    json::Value value;
    // Each key is looked up after a rewind, so the second lookup does not start where the first
    // one stopped; in the second accepted case targetFiles comes first.
    document.rewind();
    // A missing key, a list that fails to deserialize or a parse error all count as unreadable.
    if (document.find_field(key).get(value)) return std::nullopt;
    auto list = deserialize_file_metadata_list(value);
    if (!std::holds_alternative<std::vector<NativeFileMetadata>>(list)) return std::nullopt;
    *out = std::get<0>(std::move(list));
  }
  return lists;
}

std::optional<Lists> scan(const std::string& text) {
  // The scan's views are kept only until they are cloned into owned metadata that can be compared
  // with the general reader's.
  auto scanned = scan_file_lists(text, "sourceFiles", "targetFiles");
  if (!scanned) return std::nullopt;
  Lists lists;
  for (const FileView& f : scanned->sources) lists.sources.push_back(clone_file_metadata(f));
  for (const FileView& f : scanned->targets) lists.targets.push_back(clone_file_metadata(f));
  return lists;
}

// Every case must be readable by the general reader; the scan must then accept it and agree field
// for field, including escapes, repeated members and skipped unknown members.
TEST(FileListScan, TakesWhatTheGeneralReaderReadsAlike) {
  const char* const cases[] = {
      R"({"sourceFiles":[],"targetFiles":[]})",
      R"( { "targetFiles" : [ ] , "sourceFiles" : [ ["i","n","p",1,null,null] ] } )",
      R"({"sourceFiles":[{"id":"a","name":"b","path":"c","size":0}],"targetFiles":[
          {"size":18446744073709551615,"path":"p","name":"n","id":"i","hash":"h","modifiedAt":5},
          ["j","m","q",2,"g",null]]})",
      // Unknown members of any kind are skipped; for a repeated name the first one counts.
      R"({"x":{"y":[1,-2.5e+3,true,false,null,{"z":"\u00e9"}]},"sourceFiles":[
          {"id":"a","id":"ignored","name":"b","extra":[[]],"path":"c","size":1,"size":"x"}],
          "targetFiles":[],"after":0})",
      // Escapes are unescaped, plain texts kept as they are.
      R"({"sourceFiles":[{"id":"a\"b\\c\/d","name":"\b\f\n\r\t\u0041\u00e9\u20ac\u0000",
          "path":"Übersicht 財務諸表","size":3,"hash":null,"modifiedAt":null}],"targetFiles":[]})",
  };
  for (const std::string text : cases) {
    const auto expected = read_generally(text);
    ASSERT_TRUE(expected) << text;
    EXPECT_EQ(scan(text), expected) << text;
  }
}

TEST(FileListScan, LeavesEverythingElseToTheGeneralReader) {
  // The scan returns nothing for each of these: wrong or missing lists, malformed or out-of-range
  // sizes, wrong array lengths, surrogate or unknown escapes, raw control or non-UTF-8 bytes, a
  // repeated list key, trailing or cut-off text, an escaped key, and bad unknown members.
  const char* const cases[] = {
      R"({"sourceFiles":[]})",
      R"({"sourceFiles":[],"targetFiles":{}})",
      R"({"sourceFiles":[null],"targetFiles":[]})",
      R"({"sourceFiles":[{"id":"a","name":"b","path":"c"}],"targetFiles":[]})",
      R"({"sourceFiles":[{"id":"a","name":"b","path":"c","size":-1}],"targetFiles":[]})",
      R"({"sourceFiles":[{"id":"a","name":"b","path":"c","size":1.0}],"targetFiles":[]})",
      R"({"sourceFiles":[{"id":"a","name":"b","path":"c","size":1e3}],"targetFiles":[]})",
      R"({"sourceFiles":[{"id":"a","name":"b","path":"c","size":18446744073709551616}],"targetFiles":[]})",
      R"({"sourceFiles":[{"id":"a","name":"b","path":"c","size":01}],"targetFiles":[]})",
      R"({"sourceFiles":[["a","b","c",1,null]],"targetFiles":[]})",
      R"({"sourceFiles":[["a","b","c",1,null,null,7]],"targetFiles":[]})",
      R"({"sourceFiles":[{"id":"\ud83d\ude00","name":"b","path":"c","size":1}],"targetFiles":[]})",
      R"({"sourceFiles":[{"id":"\ud800","name":"b","path":"c","size":1}],"targetFiles":[]})",
      R"({"sourceFiles":[{"id":"\x","name":"b","path":"c","size":1}],"targetFiles":[]})",
      "{\"sourceFiles\":[{\"id\":\"a\tb\",\"name\":\"b\",\"path\":\"c\",\"size\":1}],"
      "\"targetFiles\":[]}",
      "{\"sourceFiles\":[{\"id\":\"\xff\",\"name\":\"b\",\"path\":\"c\",\"size\":1}],"
      "\"targetFiles\":[]}",
      R"({"sourceFiles":[],"targetFiles":[],"sourceFiles":[]})",
      R"({"sourceFiles":[],"targetFiles":[]} x)",
      R"({"sourceFiles":[],"targetFiles":[])",
      R"({"sourc\u0065Files":[],"targetFiles":[]})",
      R"({"sourceFiles":[],"targetFiles":[],"x":01})",
      R"({"sourceFiles":[],"targetFiles":[],"x":tru})",
      R"([{"sourceFiles":[],"targetFiles":[]}])",
      "",
  };
  for (const std::string text : cases) EXPECT_EQ(scan(text), std::nullopt) << text;
  // Arrays nested 100 deep inside an unknown member also make the scan decline.
  std::string deep = R"({"sourceFiles":[],"targetFiles":[],"x":)";
  deep += std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_EQ(scan(deep), std::nullopt);
}

// Lists of several megabytes, read in many chunks. Many names end in what looks like the start
// of an element (a comma and a brace right before the closing quote), so chunks often start at a
// wrong guess and must be read again. Names are JSON string contents, escapes included.
std::string random_lists_text(std::mt19937_64& rng, size_t files) {
  // Names go into quoted strings as they stand; the fourth holds escapes that both readers must
  // unescape alike.
  const char* const names[] = {
      "Q3 Financial Statements v2.pdf",
      "a,{",
      "b, [",
      R"(tab\tquote\" slash\\ \u00e9)",
      "Übersicht 財務諸表",
      "},{",
  };
  const char* const spaces[] = {"", " ", "\n  ", "\t", "\r\n"};
  // Picks random whitespace between tokens, including none and CRLF.
  auto space = [&] { return spaces[rng() % std::size(spaces)]; };
  std::string text = "{";
  for (const char* key : {"sourceFiles", "targetFiles"}) {
    // Sometimes puts an unknown member before a list, whose nested string holds a comma, a brace
    // and an escaped quote.
    if (rng() % 2) text += R"("skipped":{"a":[1,2,{"b":"c,{\"d\""}]},)";
    text += "\"" + std::string(key) + "\":" + space() + "[";
    for (size_t i = 0; i < files; ++i) {
      if (i) text += std::string(space()) + "," + space();
      // Ids are drawn from about half as many values as there are files, so ids repeat.
      const std::string id = "f" + std::to_string(rng() % (files / 2 + 1));
      const std::string name = names[rng() % std::size(names)];
      const std::string size = std::to_string(rng() % 100'000'000);
      // The hash is a quoted number three times in four and null otherwise; modifiedAt is a number
      // two times in three.
      const std::string hash = rng() % 4 ? "\"" + std::to_string(rng()) + "\"" : "null";
      const std::string modified = rng() % 3 ? std::to_string(rng() >> 20) : "null";
      // One file in three uses the six-element array form; the rest use the object form with
      // members out of order.
      if (rng() % 3 == 0) {
        text += "[\"" + id + "\"," + space() + "\"" + name + "\",\"p/" + name + "\"," + size + "," +
                hash + "," + modified + "]";
      } else {
        text += "{" + std::string(space()) + "\"path\":\"p/" + name + "\",\"id\":\"" + id +
                "\",\"size\":" + size + ",\"hash\":" + hash + "," + space() + "\"name\":\"" + name +
                "\"";
        // Objects carry modifiedAt only one time in four, and sometimes an unknown tags member.
        if (rng() % 4 == 0) text += R"(,"modifiedAt":)" + modified;
        if (rng() % 8 == 0) text += R"(,"tags":["x",{"y":null}])";
        text += std::string(space()) + "}";
      }
    }
    // Each list ends with a comma, so a final member has to close the object.
    text += std::string(space()) + "],";
  }
  text += R"("last":true})";
  return text;
}

TEST(FileListScan, ChunkedReadsEqualTheGeneralReaderOnLargeLists) {
  std::mt19937_64 rng(20261216);
  for (int round = 0; round < 3; ++round) {
    const std::string text = random_lists_text(rng, 20'000 + 10'000 * round);
    // Rounds hold 20,000, 30,000 and 40,000 files per list, and each text must exceed 4 MiB.
    ASSERT_GT(text.size(), size_t{4} << 20);
    const auto expected = read_generally(text);
    ASSERT_TRUE(expected);
    const auto scanned = scan(text);
    ASSERT_TRUE(scanned) << "round " << round;
    // Comparing counts first gives a short message before the full comparison.
    EXPECT_EQ(scanned->sources.size(), expected->sources.size());
    EXPECT_TRUE(*scanned == *expected) << "round " << round;
  }
}

}  // namespace
}  // namespace morv

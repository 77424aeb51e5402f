/*
 * Checks the file-metadata list reader's error texts and accepted forms, then the writers for one
 * file and for a whole report. Each list is read as the value under a key of a wrapping object, as
 * the dispatcher does. A file comes either as a six-element array or as an object whose id, name,
 * path and size are required and whose hash and modifiedAt may be null or absent. The writers
 * produce the object form with a fixed key order and write null for absent values.
 */
#include "reconciler/file_metadata.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include "reconciler/report.h"

namespace morv {
namespace {

// The reader sees the list as the dispatcher does: the value under an argument's key.
FileListOrReason read_list(std::string_view json) {
  // The parser and text are static and reused, so each call overwrites the previous text.
  static simdjson::ondemand::parser parser;
  static simdjson::padded_string text;
  // Wrapping the list in an object lets the reader take its value from find_field.
  text = simdjson::padded_string("{\"files\":" + std::string(json) + "}");
  auto document = parser.iterate(text);
  json::Value value = document.find_field("files").value();
  return deserialize_file_metadata_list(value);
}

std::string reason_of(std::string_view json) {
  auto result = read_list(json);
  if (auto* reason = std::get_if<std::string>(&result)) return *reason;
  // A list that reads without error yields a count, so an unexpected success still shows up in the
  // failure message.
  return "(read " + std::to_string(std::get<0>(result).size()) + " files)";
}

// Only the first error is reported. Elements are read in order, and inside an array form a type
// error found early wins over the length: a 1.5 in the sixth slot beats the extra seventh element.
// Missing fields come in the order id, name, path, size, and keys are case-sensitive.
// -9223372036854775808 fits a signed 64-bit integer and is reported as an invalid integer value;
// one less, or anything past u64, becomes floating point.
TEST(FileMetadataReader, ReasonTexts) {
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"({})", "invalid type: map, expected a sequence"},
      {R"("x")", "invalid type: string \"x\", expected a sequence"},
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"(["x"])", "invalid type: string \"x\", expected struct NativeFileMetadata"},
      {R"([7])", "invalid type: integer `7`, expected struct NativeFileMetadata"},
      {R"([true])", "invalid type: boolean `true`, expected struct NativeFileMetadata"},
      {R"([["a","b","c",1,null]])",
       "invalid length 5, expected struct NativeFileMetadata with 6 elements"},
      {R"([[]])", "invalid length 0, expected struct NativeFileMetadata with 6 elements"},
      {R"([["a","b","c",1,null,null,"extra"]])",
       "invalid length 7, expected fewer elements in array"},
      {R"([["a","b","c",1,null,null,{}],["a"]])",
       "invalid length 7, expected fewer elements in array"},
      {R"([["a",2,"c"]])", "invalid type: integer `2`, expected a string"},
      {R"([["a","b","c",1,null,1.5,9]])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"id":5}])", "invalid type: integer `5`, expected a string"},
      {R"([{"size":"9","id":null}])", "invalid type: null, expected a string"},
      {R"([{"id":"a","name":"b","path":"c","size":-1}])",
       "invalid value: integer `-1`, expected u64"},
      {R"([{"id":"a","name":"b","path":"c","size":1.0}])",
       "invalid type: floating point `1.0`, expected u64"},
      {R"([{"id":"a","name":"b","path":"c","size":null}])", "invalid type: null, expected u64"},
      // Integers beyond 64 bits and a negative zero are floating-point values.
      {R"([{"id":"a","name":"b","path":"c","size":18446744073709551616}])",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"([{"id":"a","name":"b","path":"c","size":-9223372036854775809}])",
       "invalid type: floating point `-9.223372036854776e18`, expected u64"},
      {R"([{"id":"a","name":"b","path":"c","size":-0}])",
       "invalid type: floating point `-0.0`, expected u64"},
      {R"([{"id":"a","name":"b","path":"c","size":-9223372036854775808}])",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {R"([{"id":"a","name":"b","path":"c","size":1e300}])",
       "invalid type: floating point `1e300`, expected u64"},
      {R"([{"id":"a","name":"b","path":"c","size":1,"hash":5}])",
       "invalid type: integer `5`, expected a string"},
      {R"([{"id":"a","name":"b","path":"c","size":1,"modifiedAt":-2}])",
       "invalid value: integer `-2`, expected u64"},
      {R"([{"name":"b","path":"c","size":1}])", "missing field `id`"},
      {R"([{"id":"a","path":"c"}])", "missing field `name`"},
      {R"([{"id":"a","name":"b","size":1}])", "missing field `path`"},
      {R"([{"id":"a","name":"b","path":"c"}])", "missing field `size`"},
      {R"([{"ID":"a","name":"b","path":"c","size":1}])", "missing field `id`"},
      // hash sorts before id, so a bad hash is reported first
      {R"([{"id":1,"name":"b","path":"c","size":1,"hash":false}])",
       "invalid type: boolean `false`, expected a string"},
      {R"([{"id":"a\"b\\","name":1,"path":"c","size":1}])",
       "invalid type: integer `1`, expected a string"},
      {R"([{"id":"a","name":"b","path":"c","size":1},{"id":"q\"\\\n"}])", "missing field `name`"},
      {R"([{"id":"a","name":"b","path":"c","size":{}}])", "invalid type: map, expected u64"},
      {R"([{"id":"a","name":"b","path":"c","size":[]}])", "invalid type: sequence, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(c.json), c.reason) << c.json;
}

// The string quoted in the message is escaped again: the quote, backslash, newline and tab each
// become a backslash sequence.
TEST(FileMetadataReader, StringDescriptionEscapes) {
  EXPECT_EQ(reason_of(R"([{"id":"a","name":"b","path":"c","size":"q\"\\\n\t"}])"),
            "invalid type: string \"q\\\"\\\\\\n\\t\", expected u64");
}

TEST(FileMetadataReader, AcceptedForms) {
  // Array elements map to id, name, path, size, hash and modifiedAt in that order. Objects may
  // list members in any order, skip unknown ones of any nesting, leave out hash and modifiedAt,
  // and have an empty name.
  auto result = read_list(R"([
    ["i1","n1","p1",0,null,null],
    ["i2","n2","p2",18446744073709551615,"h",0],
    {"size":3,"path":"p3","name":"","id":"i3","other":{"deep":[1,2]}},
    {"id":"i4","name":"n4","path":"p4","size":4,"hash":null,"modifiedAt":1700000000000}
  ])");
  ASSERT_TRUE(std::holds_alternative<std::vector<NativeFileMetadata>>(result))
      << std::get<std::string>(result);
  const auto& files = std::get<0>(result);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], (NativeFileMetadata{"i1", "n1", "p1", 0, std::nullopt, std::nullopt}));
  // The largest u64 size and a zero modifiedAt are both accepted.
  EXPECT_EQ(files[1], (NativeFileMetadata{"i2", "n2", "p2", UINT64_MAX, "h", 0}));
  EXPECT_EQ(files[2], (NativeFileMetadata{"i3", "", "p3", 3, std::nullopt, std::nullopt}));
  EXPECT_EQ(files[3].modified_at, 1700000000000u);
  EXPECT_TRUE(std::get<0>(read_list("[]")).empty());
}

TEST(FileMetadataWriter, ObjectFormWithNulls) {
  std::string out;
  // The absent hash and modifiedAt are written as null, and the tab in the name is escaped.
  serialize_file_metadata({"a/b", "b\tc", "a/b", 12, std::nullopt, std::nullopt}, out);
  EXPECT_EQ(out,
            R"({"id":"a/b","name":"b\tc","path":"a/b","size":12,"hash":null,"modifiedAt":null})");
  out.clear();
  serialize_file_metadata({"i", "n", "p", 1, "ff", 5}, out);
  EXPECT_EQ(out, R"({"id":"i","name":"n","path":"p","size":1,"hash":"ff","modifiedAt":5})");
}

TEST(ReportWriter, FieldOrderAndEmptyReport) {
  // A default report has zero counts, and the percentage is written with one decimal even when it
  // is whole.
  ReconcileReport report;
  report.duration_ms = 3;
  report.engine = "cpu";
  std::string out;
  serialize_report(report, out);
  EXPECT_EQ(
      out,
      R"({"totalSourceFiles":0,"totalTargetFiles":0,"eliminatedCount":0,"eliminatedPercent":0.0,"discrepancies":[],"unresolvedSourceIds":[],"unresolvedTargetIds":[],"durationMs":3,"engine":"cpu"})");

  // The discrepancy has no source file, which is written as null; its target file uses the same
  // object form as the file writer.
  Discrepancy d;
  d.id = "L1-1";
  d.type = "DUPLICATE";
  d.severity = "HIGH";
  d.target_file = NativeFileMetadata{"t", "t", "t", 1, "h", std::nullopt};
  d.description = "Duplicate file in target: t has same hash as u";
  d.discovered_at = 42;
  d.layer = 1;
  report.discrepancies.push_back(d);
  // The quote inside an unresolved id must come out escaped.
  report.unresolved_source_ids = {"x", "y\""};
  report.eliminated_percent = 50.0;
  out.clear();
  serialize_report(report, out);
  EXPECT_EQ(
      out,
      R"({"totalSourceFiles":0,"totalTargetFiles":0,"eliminatedCount":0,"eliminatedPercent":50.0,)"
      R"("discrepancies":[{"id":"L1-1","type":"DUPLICATE","severity":"HIGH","sourceFile":null,)"
      R"("targetFile":{"id":"t","name":"t","path":"t","size":1,"hash":"h","modifiedAt":null},)"
      R"("description":"Duplicate file in target: t has same hash as u","discoveredAt":42,"layer":1}],)"
      R"("unresolvedSourceIds":["x","y\""],"unresolvedTargetIds":[],"durationMs":3,"engine":"cpu"})");
}

}  // namespace
}  // namespace morv

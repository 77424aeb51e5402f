/*
 * Tests single-file hashing against the sha256sum tool and against the folder scan: the record's
 * keys and their order, a link hashed under its own name, a relative path kept as given, one
 * failure text for anything that is not a readable regular file, and what a file that changes
 * during hashing yields. hash_file_entry and scan_entry_metadata take a hook that runs with the
 * attempt number after the content was read, so a test can change the file at exactly that moment.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "streaming/hashed_file.h"
#include "streaming/scan_entries.h"

#include "lib/file_commands.h"
#include "temp_tree.h"

namespace morv {
namespace {

using testing::parse_ok;
using testing::pattern_bytes;
using testing::TempTree;

TEST(HashFile, MatchesSha256sumAcrossBlockAndBufferBoundaries) {
  TempTree tree;
  // Around the 64-byte block, the 65,536-byte read buffer and a file of several buffers.
  for (size_t size : {0, 1, 55, 56, 63, 64, 65, 65535, 65536, 65537, 3 * 65536 + 17}) {
    // Using the size as the seed gives each file different content.
    const std::string path = tree.write("f" + std::to_string(size), pattern_bytes(size, size));
    simdjson::dom::parser parser;
    const auto record = parse_ok(parser, hash_file(path));
    // sha256sum_of answers a short or empty string if the tool fails, which makes this comparison
    // fail rather than pass.
    EXPECT_EQ(std::string_view(record["sha256"]), testing::sha256sum_of(path)) << size;
    EXPECT_EQ(uint64_t(record["sizeBytes"]), size);
    EXPECT_EQ(std::string_view(record["path"]), path);
    EXPECT_EQ(std::string_view(record["fileName"]), "f" + std::to_string(size));
  }
}

TEST(HashFile, WritesTheRecordKeysInOrder) {
  TempTree tree;
  const std::string path = tree.write("empty.txt", "");
  // Comparing the whole text pins the key order path, fileName, sha256, sizeBytes, which a parsed
  // comparison would not.
  EXPECT_EQ(
      hash_file(path).text,
      R"({"path":")" + path +
          R"(","fileName":"empty.txt","sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","sizeBytes":0})");
}

TEST(HashFile, HashesTheTargetOfALinkUnderTheLinksName) {
  TempTree tree;
  const std::string target = tree.write("real.bin", pattern_bytes(1000, 7));
  const std::string link = tree.symlink("real.bin", "alias.bin");
  simdjson::dom::parser parser;
  // The record keeps the link's path and name while the digest is that of the target's bytes.
  const auto record = parse_ok(parser, hash_file(link));
  EXPECT_EQ(std::string_view(record["path"]), link);
  EXPECT_EQ(std::string_view(record["fileName"]), "alias.bin");
  EXPECT_EQ(std::string_view(record["sha256"]), testing::sha256sum_of(target));
}

TEST(HashFile, KeepsARelativePathAsGiven) {
  TempTree tree;
  tree.write("sub/doc.txt", "abc");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(tree.path());
  const InvokeOutcome outcome = hash_file("sub//doc.txt");
  // The working directory is restored right after the call, before the checks, so later tests do
  // not run inside this tree.
  std::filesystem::current_path(before);
  simdjson::dom::parser parser;
  const auto record = parse_ok(parser, outcome);
  // The doubled slash stays in the answer; only fileName is taken from the last component.
  EXPECT_EQ(std::string_view(record["path"]), "sub//doc.txt");
  EXPECT_EQ(std::string_view(record["fileName"]), "doc.txt");
}

TEST(HashFile, AnswersOneTextForEveryFailure) {
  TempTree tree;
  tree.mkdir("folder");
  // A FIFO must be refused, not waited on; a device is no document either.
  const std::string paths[] = {tree.path("folder"), tree.path("missing"), tree.mkfifo("pipe"),
                               tree.socket("sock"), "/dev/null",          ""};
  for (const std::string& path : paths) {
    const InvokeOutcome outcome = hash_file(path);
    EXPECT_FALSE(outcome.ok) << path;
    // The text names the path and carries no system error, the same for each of the six cases.
    EXPECT_EQ(outcome.text, "Failed to hash file: " + path);
  }
}

TEST(HashFile, AgreesWithTheScan) {
  TempTree tree;
  const std::string path = tree.write("one/file.dat", pattern_bytes(123457, 3));
  simdjson::dom::parser scan_parser, hash_parser;
  const auto scanned = parse_ok(scan_parser, scan_local_folder(tree.path("one"), true));
  const auto hashed = parse_ok(hash_parser, hash_file(path));
  // The scan was asked for hashes, and the folder holds one file, so element 0 is that file.
  EXPECT_EQ(std::string_view(scanned["files"].at(0)["hash"]), std::string_view(hashed["sha256"]));
}

void append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

void rewrite(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file changes right after its content was read, before its metadata is taken again: the
// moment a size and a digest could come to describe different bytes.
TEST(HashFileEntry, NeverAnswersASizeAndADigestOfDifferentBytes) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path, int attempt)> change;
    std::optional<std::string> expected;  // the content the answer describes; none: no answer
  };
  const std::string original = pattern_bytes(100000, 1);
  const Case cases[] = {
      {"unchanged", [](const std::string&, int) {}, original},
      {"grows once",
       [](const std::string& path, int attempt) {
         // Only the first attempt changes the file, so a later attempt reads stable content and
         // the answer describes the grown bytes.
         if (attempt == 0) append(path, "tail");
       },
       original + "tail"},
      {"shrinks once",
       [&](const std::string& path, int attempt) {
         if (attempt == 0) rewrite(path, "short");
       },
       "short"},
      {"keeps growing", [](const std::string& path, int) { append(path, "more"); }, std::nullopt},
      {"keeps being rewritten",
       [](const std::string& path, int attempt) {
         // Every attempt writes a different length, so no reading ever matches the one before and
         // no record is expected.
         rewrite(path, pattern_bytes(5000 + attempt, 2));
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    TempTree tree;
    const std::string path = tree.write("changing.bin", original);
    const Sha256Algorithm algorithm;
    StreamingHasher hasher(algorithm);
    const auto record =
        hash_file_entry(path, hasher, [&](int attempt) { c.change(path, attempt); });
    if (!c.expected) {
      EXPECT_FALSE(record) << c.what;
      continue;
    }
    ASSERT_TRUE(record) << c.what;
    // The expected content goes into a second file so that sha256sum can digest it.
    const std::string copy = tree.write("expected.bin", *c.expected);
    EXPECT_EQ(record->size_bytes, c.expected->size()) << c.what;
    EXPECT_EQ(record->sha256, testing::sha256sum_of(copy)) << c.what;
  }
}

TEST(ScanEntryMetadata, KeepsAFileThatKeptChangingWithoutADigest) {
  TempTree tree;
  const std::string path = tree.write("log.txt", pattern_bytes(70000, 4));
  const Sha256Algorithm algorithm;
  StreamingHasher hasher(algorithm);
  const auto file =
      scan_entry_metadata({AT_FDCWD, path.c_str()}, &hasher, [&](int) { append(path, "line\n"); });
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->hash);
  // The size is still given and matches the file after the last append.
  EXPECT_EQ(file->size, std::filesystem::file_size(path));
}

TEST(HashFile, EndsAtOnceOnPseudoFilesThatReportNoSize) {
  // Both report size 0 and then stream: the first for ever, the second a page of text.
  for (const char* path : {"/proc/self/pagemap", "/proc/cpuinfo"}) {
    // A pseudo-file this process cannot read is skipped, so the test passes where it is absent.
    if (::access(path, R_OK) != 0) continue;
    const InvokeOutcome outcome = hash_file(path);
    EXPECT_FALSE(outcome.ok) << path;
    EXPECT_EQ(outcome.text, std::string("Failed to hash file: ") + path);
  }
}

}  // namespace
}  // namespace morv

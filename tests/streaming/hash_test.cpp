#include <gtest/gtest.h>

#include <filesystem>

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
    const std::string path = tree.write("f" + std::to_string(size), pattern_bytes(size, size));
    simdjson::dom::parser parser;
    const auto record = parse_ok(parser, hash_file(path));
    EXPECT_EQ(std::string_view(record["sha256"]), testing::sha256sum_of(path)) << size;
    EXPECT_EQ(uint64_t(record["sizeBytes"]), size);
    EXPECT_EQ(std::string_view(record["path"]), path);
    EXPECT_EQ(std::string_view(record["fileName"]), "f" + std::to_string(size));
  }
}

TEST(HashFile, WritesTheRecordKeysInOrder) {
  TempTree tree;
  const std::string path = tree.write("empty.txt", "");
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
  std::filesystem::current_path(before);
  simdjson::dom::parser parser;
  const auto record = parse_ok(parser, outcome);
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
    EXPECT_EQ(outcome.text, "Failed to hash file: " + path);
  }
}

TEST(HashFile, AgreesWithTheScan) {
  TempTree tree;
  const std::string path = tree.write("one/file.dat", pattern_bytes(123457, 3));
  simdjson::dom::parser scan_parser, hash_parser;
  const auto scanned = parse_ok(scan_parser, scan_local_folder(tree.path("one"), true));
  const auto hashed = parse_ok(hash_parser, hash_file(path));
  EXPECT_EQ(std::string_view(scanned["files"].at(0)["hash"]), std::string_view(hashed["sha256"]));
}

}  // namespace
}  // namespace morv

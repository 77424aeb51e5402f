/*
 * Tests the folder scan and the folder hash: the JSON answer with its files array, totalFiles,
 * totalBytes and elapsedMs; each file's id, path, name, size, modifiedAt and hash; the error texts
 * for paths that are no directory or hold a NUL; ids for names that are no valid UTF-8 that
 * hash_file and read_file_bytes accept back; an order that does not depend on the worker count;
 * which kinds of entry are left out; and the log line. Answers are parsed with simdjson, and since
 * elapsedMs varies, exact comparisons stop before it.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <map>

#include "lib/file_commands.h"
#include "streaming/path_text.h"
#include "support/log.h"
#include "temp_tree.h"

namespace morv {
namespace {

using testing::parse_ok;
using testing::pattern_bytes;
using testing::TempTree;
using testing::texts_of;

// The digest the tests expect for a zero-byte file.
constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ScanLocalFolder, EmptyFolderAnswersNoFiles) {
  TempTree tree;
  const InvokeOutcome outcome = scan_local_folder(tree.path(), true);
  ASSERT_TRUE(outcome.ok) << outcome.text;
  // rfind with start 0 only matches at position 0, so this checks the answer starts with the
  // prefix; elapsedMs follows and varies.
  EXPECT_EQ(outcome.text.rfind(R"({"files":[],"totalFiles":0,"totalBytes":0,"elapsedMs":)", 0), 0u)
      << outcome.text;
}

TEST(ScanLocalFolder, AnswersNotADirectoryWithThePathAsReceived) {
  TempTree tree;
  const std::string file = tree.write("file.txt", "x");
  // A regular file, a missing path, an empty string and a file with a trailing slash are each
  // refused with the path exactly as received, with hashes on and off.
  for (const std::string& path : {file, tree.path("missing"), std::string(), file + "/"}) {
    for (bool hashes : {false, true}) {
      const InvokeOutcome outcome = scan_local_folder(path, hashes);
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.text, "Not a directory: " + path);
    }
  }
}

TEST(ScanLocalFolder, WritesOneRecordPerFileWithSizeTimeAndDigest) {
  TempTree tree;
  const std::string content = pattern_bytes(70000, 1);
  tree.write("r/a/x.bin", content);
  tree.write("r/a/b/empty", "");
  tree.write("r/a/b/epoch", "e");
  tree.write("r/old", "old");
  // 1700000000 s and 987654321 ns give modifiedAt 1700000000987: the nanoseconds are cut to whole
  // milliseconds.
  tree.set_mtime("r/a/x.bin", 1700000000, 987654321);
  tree.set_mtime("r/a/b/empty", 0, 0);
  // 999999 ns is under one millisecond, so this also gives 0.
  tree.set_mtime("r/a/b/epoch", 0, 999999);
  // Seconds -1 plus 500000000 ns is -0.5 s; a time before 1970 is answered as null, as checked
  // below.
  tree.set_mtime("r/old", -1, 500000000);  // half a second before 1970

  simdjson::dom::parser parser;
  // The trailing slash on "r/" is not doubled in the paths the scan builds, as the path check for
  // x.bin shows.
  const auto root = parse_ok(parser, scan_local_folder(tree.path("r/"), true));
  std::map<std::string, simdjson::dom::element> by_name;
  for (simdjson::dom::element file : root["files"].get_array()) {
    by_name[std::string(std::string_view(file["name"].get_string()))] = file;
    // For names that are valid UTF-8 the id is the path itself.
    EXPECT_EQ(std::string_view(file["id"]), std::string_view(file["path"]));
  }
  ASSERT_EQ(by_name.size(), 4u);

  const auto x = by_name["x.bin"];
  EXPECT_EQ(std::string_view(x["path"]), tree.path("r/a/x.bin"));
  EXPECT_EQ(uint64_t(x["size"]), 70000u);
  EXPECT_EQ(std::string_view(x["hash"]), testing::sha256sum_of(tree.path("r/a/x.bin")));
  EXPECT_EQ(uint64_t(x["modifiedAt"]), 1700000000987u);

  EXPECT_EQ(std::string_view(by_name["empty"]["hash"]), kEmptyDigest);
  EXPECT_EQ(uint64_t(by_name["empty"]["size"]), 0u);
  EXPECT_EQ(uint64_t(by_name["empty"]["modifiedAt"]), 0u);  // exactly 1970 is 0, not null
  EXPECT_EQ(uint64_t(by_name["epoch"]["modifiedAt"]), 0u);
  EXPECT_TRUE(by_name["old"]["modifiedAt"].is_null());

  EXPECT_EQ(uint64_t(root["totalFiles"]), 4u);
  // totalBytes sums the four sizes: 70000 + 0 + 1 + 3 = 70004.
  EXPECT_EQ(uint64_t(root["totalBytes"]), 70000u + 0 + 1 + 3);
}

TEST(ScanLocalFolder, WithoutHashesFillsEverythingButTheDigest) {
  TempTree tree;
  tree.write("a.txt", "hello");
  // 86400 s is answered as 86400000 ms.
  tree.set_mtime("a.txt", 86400, 0);
  simdjson::dom::parser parser;
  const auto root = parse_ok(parser, scan_local_folder(tree.path(), false));
  const auto file = root["files"].at(0);
  // With hashes off the digest is null while size and time are still filled.
  EXPECT_TRUE(file["hash"].is_null());
  EXPECT_EQ(uint64_t(file["size"]), 5u);
  EXPECT_EQ(uint64_t(file["modifiedAt"]), 86400000u);
}

TEST(ScanLocalFolder, GivesNamesThatAreNoValidUtf8IdsOfTheirOwnThatTheCommandsOpen) {
  TempTree tree;
  // One replacement character used to make one id of all three.
  const std::map<std::string, std::string> contents = {
      {"x\xFF", "first"}, {"x\xFE", "second"}, {"x\xEF\xBF\xBD", "third"}};
  for (const auto& [name, content] : contents) tree.write(name, content);
  simdjson::dom::parser parser;  // the parser also proves the answer is valid UTF-8
  const auto files = parse_ok(parser, scan_local_folder(tree.path(), true))["files"];
  std::map<std::string, std::string> hash_by_id;
  for (const auto file : files.get_array()) {
    const std::string id{std::string_view(file["id"])};
    EXPECT_EQ(std::string_view(file["path"]), id);
    hash_by_id[id] = std::string(std::string_view(file["hash"]));
  }
  // Three distinct ids: neither invalid byte collapsed into the valid U+FFFD name.
  ASSERT_EQ(hash_by_id.size(), 3u);
  for (const auto& [id, hash] : hash_by_id) {
    // The page hands the id back as it got it; each command opens the file it names.
    simdjson::dom::parser hash_parser;
    const auto record = parse_ok(hash_parser, hash_file(id));
    EXPECT_EQ(std::string_view(record["sha256"]), hash);
    EXPECT_EQ(std::string_view(record["path"]), id);
    const auto chunk = read_file_bytes(id, 0, 16);
    ASSERT_TRUE(chunk.ok) << chunk.text;
    // Removing the root and its slash leaves the name's text; text_to_path turns it back into the
    // raw bytes that key the contents map.
    const std::string name = std::string(id.substr(tree.path().size() + 1));
    const std::string& content = contents.at(*text_to_path(name));
    // Each content is under 16 bytes, so bytesRead equals its full length.
    EXPECT_NE(chunk.text.find("\"bytesRead\":" + std::to_string(content.size())),
              std::string::npos);
  }
  // The valid name keeps exactly its own text.
  EXPECT_TRUE(hash_by_id.contains(tree.path("x\xEF\xBF\xBD")));
}

TEST(FileCommands, RefuseAPathWithANulCharacter) {
  TempTree tree;
  tree.write("a", "content of a");
  tree.mkdir("dir");
  // Through a NUL-terminated system call this would name the file "a", so the commands must refuse
  // it rather than open that file.
  const std::string cut_file = tree.path("a") + std::string("\0/b", 3);
  const std::string cut_folder = tree.path("dir") + std::string("\0x", 2);
  EXPECT_EQ(hash_file(cut_file).text, "Failed to hash file: " + cut_file);
  EXPECT_FALSE(hash_file(cut_file).ok);
  EXPECT_EQ(read_file_bytes(cut_file, 0, 4).text,
            "Failed to open file: Invalid argument (os error 22)");
  // Both folder commands answer a path holding a NUL as no directory.
  EXPECT_EQ(scan_local_folder(cut_folder, false).text, "Not a directory: " + cut_folder);
  EXPECT_EQ(hash_folder(cut_folder).text, "Not a directory: " + cut_folder);
}

TEST(ScanLocalFolder, OrderIsTheSameForOneWorkerAndForMany) {
  TempTree tree;
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 40; ++f) {
      tree.write("d" + std::to_string(d) + "/f" + std::to_string(f), pattern_bytes(f * 97, f));
    }
  }
  auto answer_without_time = [&](bool hashes) {
    std::string text = scan_local_folder(tree.path(), hashes).text;
    // Cuts the text at elapsedMs, the only part that varies between runs.
    return text.substr(0, text.rfind("\"elapsedMs\""));
  };
  const std::string many = answer_without_time(true);
  std::string one;
  {
    // Parallelism is capped at one only inside this block.
    tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    one = answer_without_time(true);
  }
  EXPECT_EQ(one, many);
  simdjson::dom::parser parser;
  const auto root = parse_ok(parser, scan_local_folder(tree.path(), false));
  // 20 folders of 40 files each give 800.
  EXPECT_EQ(uint64_t(root["totalFiles"]), 800u);
}

TEST(ScanLocalFolder, LeavesFifosSocketsAndLinksOut) {
  TempTree tree;
  tree.write("doc.txt", "d");
  tree.mkfifo("pipe");  // opening it for hashing would block for ever
  tree.socket("sock");
  tree.symlink("doc.txt", "alias");
  simdjson::dom::parser parser;
  const auto root = parse_ok(parser, scan_local_folder(tree.path(), true));
  // The link is left out though its target is a regular file, unlike hash_file, which follows a
  // link it is given.
  EXPECT_EQ(texts_of(root["files"], "name"), std::vector<std::string>{"doc.txt"});
}

TEST(ScanLocalFolder, LogsThePathAndTheHashFlag) {
  TempTree tree;
  install_logger("info", "never");
  ::testing::internal::CaptureStderr();
  scan_local_folder(tree.path(), true);
  // A missing folder is logged too, so the line is written before the path is checked.
  scan_local_folder(tree.path("missing"), false);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  install_logger(nullptr, "never");
  EXPECT_NE(logged.find("[MORV] scan_local_folder: path=" + tree.path() + ", hashes=true"),
            std::string::npos)
      << logged;
  EXPECT_NE(
      logged.find("[MORV] scan_local_folder: path=" + tree.path("missing") + ", hashes=false"),
      std::string::npos)
      << logged;
}

TEST(HashFolder, ListsWhatTheScanListsWithTheSameDigests) {
  TempTree tree;
  for (int f = 0; f < 30; ++f) {
    tree.write("x/" + std::to_string(f % 4) + "/file" + std::to_string(f),
               pattern_bytes(f * 5000, f));
  }
  // Both commands leave the FIFO out, so both count 30 files.
  tree.mkfifo("x/pipe");
  simdjson::dom::parser scan_parser, hash_parser;
  const auto scanned = parse_ok(scan_parser, scan_local_folder(tree.path("x"), true));
  const auto hashed = parse_ok(hash_parser, hash_folder(tree.path("x")));
  // Paths are compared as ordered lists, so both commands must list files in the same order.
  EXPECT_EQ(texts_of(hashed["files"], "path"), texts_of(scanned["files"], "path"));
  EXPECT_EQ(texts_of(hashed["files"], "fileName"), texts_of(scanned["files"], "name"));
  EXPECT_EQ(texts_of(hashed["files"], "sha256"), texts_of(scanned["files"], "hash"));
  EXPECT_EQ(uint64_t(hashed["totalFiles"]), 30u);
  EXPECT_EQ(uint64_t(hashed["totalBytes"]), uint64_t(scanned["totalBytes"]));
}

TEST(HashFolder, EmptyFolderAndNotADirectory) {
  TempTree tree;
  const InvokeOutcome empty = hash_folder(tree.path());
  EXPECT_EQ(empty.text.rfind(R"({"files":[],"totalFiles":0,"totalBytes":0,"elapsedMs":)", 0), 0u)
      << empty.text;
  const std::string file = tree.write("f", "x");
  const InvokeOutcome outcome = hash_folder(file);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Not a directory: " + file);
}

}  // namespace
}  // namespace morv

/*
 * Checks that FileResults, built over a FolderWalk with a callback that may keep or drop each
 * file, joins the kept records in walk order between a given prefix and suffix and reports their
 * count and byte total, whatever the number of TBB workers. Kept, write_record and record_bytes
 * are the record type and the two hooks this test supplies for it: each record is written as its
 * file's path, and its byte count is the length of the file's name.
 */
#include "streaming/file_results.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "support/json_write.h"
#include "temp_tree.h"

namespace morv {
namespace {

using testing::TempTree;

struct Kept {
  uint64_t bytes;
};

void write_record(const std::string& path, const Kept&, std::string& out) {
  json::append_string(out, path);
}
uint64_t record_bytes(const Kept& kept) {
  return kept.bytes;
}

// Files whose name ends in a digit in `dropped` yield nothing.
std::string listing(const FolderWalk& walk, const std::string& dropped, uint64_t& count,
                    uint64_t& bytes) {
  // The first lambda supplies the int state that the second receives by reference; this test
  // leaves that state unused.
  const FileResults<Kept> results(
      walk, [] { return 0; },
      [&](FileLocation file, int&) -> std::optional<Kept> {
        const std::string_view name = file.name;
        // For example, with dropped = "0123" a file named f13 is left out and f14 kept; an empty
        // dropped keeps every file.
        if (dropped.find(name.back()) != std::string::npos) return std::nullopt;
        // The record's byte count is the name's length, so total_bytes sums name lengths, the same
        // figure expected_bytes builds below.
        return Kept{name.size()};
      });
  count = results.count();
  bytes = results.total_bytes();
  return results.text("{\"files\":[", "]}");
}

TEST(FileResults, JoinsTheKeptRecordsInWalkOrderWhicheverAreLeftOut) {
  TempTree tree;
  for (int i = 0; i < 400; ++i)
    tree.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "");
  const FolderWalk walk = walk_folder_files(tree.path());
  // Each set of dropped digits leaves out a different share of files, from none to all, so gaps of
  // every size fall between kept records.
  for (const std::string dropped : {"", "0", "0123", "13579", "012345678", "0123456789"}) {
    std::string expected = "{\"files\":[";
    uint64_t expected_count = 0, expected_bytes = 0;
    for (size_t i = 0; i < walk.size(); ++i) {
      const std::string path = walk.path(i);
      if (dropped.find(path.back()) != std::string::npos) continue;
      // Adds a comma before every kept path except the first, as the joined text must read.
      if (expected_count++) expected += ',';
      json::append_string(expected, path);
      expected_bytes += std::string_view(walk.name(i)).size();
    }
    expected += "]}";
    // The same listing must come out with parallelism capped at 1 and at 8; the cap holds only
    // while limit lives.
    for (int workers : {1, 8}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
      uint64_t count = 0, bytes = 0;
      EXPECT_EQ(listing(walk, dropped, count, bytes), expected) << dropped << " " << workers;
      EXPECT_EQ(count, expected_count);
      EXPECT_EQ(bytes, expected_bytes);
    }
  }
}

}  // namespace
}  // namespace morv

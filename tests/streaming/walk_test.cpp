/*
 * Tests walk_folder_files against real folder trees. Its order must equal a pre-order recursive
 * directory iterator, only regular files are kept, and a link is followed only as the starting
 * folder. The caller's spelling of the start is kept in every path, and files deeper than the path
 * length limit are still reached. The per-file scan and hash, fed a walk taken before entries were
 * swapped for links, must not count what those links point to. Each test builds its own TempTree,
 * and the deep-tree test removes its folders itself before the tree is destroyed.
 */
#include "streaming/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>

#include <filesystem>

#include "lib/file_commands.h"
#include "streaming/hashed_file.h"
#include "streaming/scan_entries.h"

#include "temp_tree.h"

namespace morv {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

// Flattens a FolderWalk into its paths by index.
std::vector<std::string> walked(const std::string& folder) {
  const FolderWalk walk = walk_folder_files(folder);
  std::vector<std::string> paths;
  for (size_t i = 0; i < walk.size(); ++i) paths.push_back(walk.path(i));
  return paths;
}

// The system's own listing order, pre-order, through an independent iterator.
std::vector<std::string> listed_by_iterator(const std::string& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // symlink_status sees a link as a link, so links are left out just as the walk leaves them
    // out. The iterator does not enter linked folders by default.
    if (entry.symlink_status().type() == fs::file_type::regular) {
      paths.push_back(entry.path().string());
    }
  }
  return paths;
}

// Many names per folder, so that the listing order is the file system's hash order rather than
// the order of creation or of the names.
void fill_wide_tree(TempTree& tree) {
  // d * 7 % 12 visits 0 to 11 scrambled (0, 7, 2, 9, ...), and f * 13 % 25 does the same for the
  // documents, so creation order differs from name order.
  for (int d = 0; d < 12; ++d) {
    const std::string folder = "section " + std::to_string(d * 7 % 12);
    for (int f = 0; f < 25; ++f) tree.write(folder + "/doc-" + std::to_string(f * 13 % 25), "x");
    tree.write(folder + "/nested/deeper/leaf-" + std::to_string(d), "y");
    tree.write("top-" + std::to_string(d), "z");
  }
}

TEST(FolderWalk, FollowsTheSystemListingOrderDepthFirst) {
  TempTree tree;
  fill_wide_tree(tree);
  const auto paths = walked(tree.path());
  // Each of the 12 rounds adds 25 documents, one nested leaf and one top file: 27 files, 324 in
  // all.
  ASSERT_EQ(paths.size(), 12u * 27);
  EXPECT_EQ(paths, listed_by_iterator(tree.path()));
}

TEST(FolderWalk, SubtreeComesRightAfterItsFolderAndBeforeItsNextSibling) {
  TempTree tree;
  fill_wide_tree(tree);
  const auto paths = walked(tree.path());
  // Every folder's files form one contiguous block.
  for (int d = 0; d < 12; ++d) {
    // The trailing slash keeps "section 1" from also matching "section 10" and "section 11".
    const std::string prefix = tree.path("section " + std::to_string(d) + "/");
    size_t first = paths.size(), last = 0, count = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i].rfind(prefix, 0) == 0) {
        first = std::min(first, i);
        last = i;
        ++count;
      }
    }
    // If any other path fell between the first and last match, last - first + 1 would exceed
    // count.
    EXPECT_EQ(last - first + 1, count) << prefix;
  }
}

TEST(FolderWalk, SkipsLinksAndEverythingThatIsNoRegularFile) {
  TempTree tree;
  tree.write("real/inner.txt", "a");
  tree.write("file.txt", "b");
  tree.symlink(tree.path("real"), "link-to-folder");
  tree.symlink("file.txt", "link-to-file");
  tree.symlink("nowhere", "broken-link");
  tree.mkfifo("pipe");
  tree.socket("sock");
  // The device number of /dev/null is reused so that the node made below is a valid character
  // device.
  struct stat null_device;
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  // Creating a device node needs privilege; without it the rest still counts.
  ::mknod(tree.path("device").c_str(), S_IFCHR | 0600, null_device.st_rdev);

  auto paths = walked(tree.path());
  std::sort(paths.begin(), paths.end());
  // Only the two regular files remain: the link to file.txt is not listed, and the linked folder
  // is not entered.
  EXPECT_EQ(paths, (std::vector<std::string>{tree.path("file.txt"), tree.path("real/inner.txt")}));
}

TEST(FolderWalk, EntersTheStartingFolderThroughALink) {
  TempTree tree;
  tree.write("target/a/x.txt", "x");
  const std::string link = tree.symlink(tree.path("target"), "start");
  // The walk reports paths through the link's name, not the target's.
  EXPECT_EQ(walked(link), std::vector<std::string>{link + "/a/x.txt"});
}

TEST(FolderWalk, JoinsWithOneSeparatorAndKeepsRelativePaths) {
  TempTree tree;
  tree.write("r/a/x.txt", "x");
  // A trailing slash on the start does not double the separator.
  EXPECT_EQ(walked(tree.path("r/")), std::vector<std::string>{tree.path("r/a/x.txt")});

  const fs::path before = fs::current_path();
  // The working folder is restored before any checks. The relative spellings must come back
  // exactly as given, including the leading "./".
  fs::current_path(tree.path());
  const auto relative = walked("r");
  const auto dotted = walked("./r/");
  fs::current_path(before);
  EXPECT_EQ(relative, std::vector<std::string>{"r/a/x.txt"});
  EXPECT_EQ(dotted, std::vector<std::string>{"./r/a/x.txt"});
}

TEST(FolderWalk, YieldsNothingForAFileOrAMissingPath) {
  TempTree tree;
  tree.write("file.txt", "x");
  // A regular file, a missing path and an empty string all give an empty walk, not an error.
  EXPECT_TRUE(walked(tree.path("file.txt")).empty());
  EXPECT_TRUE(walked(tree.path("missing")).empty());
  EXPECT_TRUE(walked("").empty());
}

TEST(FolderWalk, ReachesTheBottomOfADeepTree) {
  TempTree tree;
  std::string relative;
  // This builds 300 nested folders, and the walk must reach the one file at the bottom.
  for (int level = 0; level < 300; ++level) relative += "d/";
  tree.write(relative + "bottom.txt", "x");
  EXPECT_EQ(walked(tree.path()), std::vector<std::string>{tree.path(relative + "bottom.txt")});
}

// Folders nested below `root` through their descriptors, deeper than one path may reach, with
// `content` in a file at the bottom. Answers the bottom file's path.
std::string make_tree_deeper_than_a_path(const std::string& root, const std::string& content) {
  // Each level adds 201 characters, and the loop stops once the path is at least twice PATH_MAX.
  // Every step works through descriptors because the full path is too long to pass to mkdir or
  // open.
  const std::string name(200, 'd');
  std::string path = root;
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(fd, 0);
  while (path.size() < 2 * PATH_MAX) {
    EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(next, 0);
    ::close(fd);
    fd = next;
    path += "/" + name;
  }
  // The file is created relative to the deepest descriptor, again avoiding the long path.
  const int file = ::openat(fd, "bottom.txt", O_CREAT | O_WRONLY, 0644);
  EXPECT_GE(file, 0);
  EXPECT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(file);
  ::close(fd);
  return path + "/bottom.txt";
}

// Removes what `make_tree_deeper_than_a_path` made, which the tree's own clean-up cannot reach.
void remove_deep_tree(const std::string& root) {
  ::pid_t child = ::fork();
  // The child exits with 127 if rm cannot be started. The result of the removal is not checked.
  if (child == 0) {
    ::execlp("rm", "rm", "-rf", root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(FolderWalk, ListsAndMeasuresFilesBelowThePathLengthLimit) {
  TempTree tree;
  const std::string bottom = make_tree_deeper_than_a_path(tree.mkdir("deep"), "at the bottom");
  // The walk, the scan and the folder hash must all reach the file. "at the bottom" is 13 bytes,
  // hence the size check.
  EXPECT_EQ(walked(tree.path()), std::vector<std::string>{bottom});
  simdjson::dom::parser parser;
  const auto files = testing::parse_ok(parser, scan_local_folder(tree.path(), true))["files"];
  ASSERT_EQ(files.get_array().size(), 1u);
  EXPECT_EQ(std::string_view(files.at(0)["path"]), bottom);
  EXPECT_EQ(uint64_t(files.at(0)["size"]), 13u);
  EXPECT_FALSE(files.at(0)["hash"].is_null());
  simdjson::dom::parser hash_parser;
  const auto hashed = testing::parse_ok(hash_parser, hash_folder(tree.path()));
  // For the same file, the scan's hash and the folder hash's sha256 must agree.
  EXPECT_EQ(std::string_view(hashed["files"].at(0)["sha256"]),
            std::string_view(files.at(0)["hash"]));
  // The TempTree clean-up cannot remove paths this deep, so they are removed here first.
  remove_deep_tree(tree.path("deep"));
}

// Between the walk and the per-file work, an entry of the tree is swapped for a link to a file
// outside it, or a folder for a link to a folder outside it that holds a file of the same name.
TEST(FolderWalk, NeverMeasuresOrHashesWhatALinkSwappedInPointsTo) {
  // The outside file holds 4096 bytes against the 4 of kept.txt, so any measurement of the outside
  // file shows up in total_bytes.
  const std::string outside_content(4096, 'o');
  for (const bool swap_folder : {false, true}) {
    TempTree tree;
    const std::string outside = tree.write("outside/inner/secret.bin", outside_content);
    tree.write("scanned/inner/secret.bin", "in");
    tree.write("scanned/kept.txt", "kept");
    // The walk is taken before the swap, so it still lists the original secret.bin path.
    const FolderWalk walk = walk_folder_files(tree.path("scanned"));
    ASSERT_EQ(walk.size(), 2u);
    // Either the folder holding secret.bin becomes a link to the outside folder, or secret.bin
    // itself becomes a link to the outside file. Either way, the listed path now resolves outside.
    if (swap_folder) {
      fs::rename(tree.path("scanned/inner"), tree.path("inner.old"));
      tree.symlink(tree.path("outside/inner"), "scanned/inner");
    } else {
      fs::remove(tree.path("scanned/inner/secret.bin"));
      tree.symlink(outside, "scanned/inner/secret.bin");
    }
    for (const bool hashes : {false, true}) {
      const auto results = par_scan_entries(walk, hashes);
      // Only kept.txt, at 4 bytes, may count, with hashes and without.
      EXPECT_EQ(results.count(), 1u) << swap_folder << hashes;
      EXPECT_EQ(results.total_bytes(), 4u) << swap_folder << hashes;
    }
    // The folder hash is held to the same rule.
    const auto hashed = par_hash_files(walk);
    EXPECT_EQ(hashed.count(), 1u) << swap_folder;
    EXPECT_EQ(hashed.total_bytes(), 4u) << swap_folder;
  }
}

}  // namespace
}  // namespace morv

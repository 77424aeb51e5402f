#include "streaming/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "temp_tree.h"

namespace morv {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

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
    if (entry.symlink_status().type() == fs::file_type::regular) {
      paths.push_back(entry.path().string());
    }
  }
  return paths;
}

// Many names per folder, so that the listing order is the file system's hash order rather than
// the order of creation or of the names.
void fill_wide_tree(TempTree& tree) {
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
  ASSERT_EQ(paths.size(), 12u * 27);
  EXPECT_EQ(paths, listed_by_iterator(tree.path()));
}

TEST(FolderWalk, SubtreeComesRightAfterItsFolderAndBeforeItsNextSibling) {
  TempTree tree;
  fill_wide_tree(tree);
  const auto paths = walked(tree.path());
  // Every folder's files form one contiguous block.
  for (int d = 0; d < 12; ++d) {
    const std::string prefix = tree.path("section " + std::to_string(d) + "/");
    size_t first = paths.size(), last = 0, count = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i].rfind(prefix, 0) == 0) {
        first = std::min(first, i);
        last = i;
        ++count;
      }
    }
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
  struct stat null_device;
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  // Creating a device node needs privilege; without it the rest still counts.
  ::mknod(tree.path("device").c_str(), S_IFCHR | 0600, null_device.st_rdev);

  auto paths = walked(tree.path());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{tree.path("file.txt"), tree.path("real/inner.txt")}));
}

TEST(FolderWalk, EntersTheStartingFolderThroughALink) {
  TempTree tree;
  tree.write("target/a/x.txt", "x");
  const std::string link = tree.symlink(tree.path("target"), "start");
  EXPECT_EQ(walked(link), std::vector<std::string>{link + "/a/x.txt"});
}

TEST(FolderWalk, JoinsWithOneSeparatorAndKeepsRelativePaths) {
  TempTree tree;
  tree.write("r/a/x.txt", "x");
  EXPECT_EQ(walked(tree.path("r/")), std::vector<std::string>{tree.path("r/a/x.txt")});

  const fs::path before = fs::current_path();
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
  EXPECT_TRUE(walked(tree.path("file.txt")).empty());
  EXPECT_TRUE(walked(tree.path("missing")).empty());
  EXPECT_TRUE(walked("").empty());
}

TEST(FolderWalk, ReachesTheBottomOfADeepTree) {
  TempTree tree;
  std::string relative;
  for (int level = 0; level < 300; ++level) relative += "d/";
  tree.write(relative + "bottom.txt", "x");
  EXPECT_EQ(walked(tree.path()), std::vector<std::string>{tree.path(relative + "bottom.txt")});
}

}  // namespace
}  // namespace morv

// Path texts through the headless driver: the JSON reader and writer carry the escaped form of
// a name that is no valid UTF-8 both ways, and a NUL character is refused, not cut at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_tree.h"

namespace morv {
namespace {

using testing::TempTree;

// The driver's answer lines for `input`.
std::vector<std::string> run_driver(TempTree& tree, const std::string& input) {
  const std::string in = tree.write("driver-in.jsonl", input);
  const std::string out = tree.path("driver-out.jsonl");
  const std::string command =
      std::string("MORV_LOG= '") + MORV_INVOKE_PATH + "' < '" + in + "' > '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream answers(out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(answers, line);) lines.push_back(line);
  return lines;
}

TEST(DriverPaths, AnIdOfANameThatIsNoValidUtf8OpensItsFile) {
  TempTree tree;
  tree.write("files/x\xFF", "bytes of x-ff");
  tree.write("files/x\xEF\xBF\xBD", "a real U+FFFD");
  const std::string folder = tree.path("files");
  // How the answers write the id, and how a caller may write it with both characters escaped.
  const std::string id = folder + "/x\xEF\xBF\xBD\\u0000ff";
  const std::string escaped_id = folder + "/x\\ufffd\\u0000ff";
  const auto lines = run_driver(tree, R"({"cmd":"scan_local_folder","args":{"path":")" + folder +
                                          R"(","computeHashes":false}})"
                                          "\n"
                                          R"({"cmd":"read_file_bytes","args":{"path":")" +
                                          escaped_id +
                                          R"(","offset":0,"length":4}})"
                                          "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("id":")" + id + R"(")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("id":")" + folder + "/x\xEF\xBF\xBD\""), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], R"({"ok":{"fileId":")" + id +
                          R"(","offset":0,"data":[98,121,116,101],"bytesRead":4}})");
}

TEST(DriverPaths, APathWithANulCharacterIsRefused) {
  TempTree tree;
  const std::string file = tree.write("a", "content of a");
  const auto lines = run_driver(tree, R"({"cmd":"hash_file","args":{"path":")" + file +
                                          R"(\u0000/ignored"}})"
                                          "\n"
                                          R"({"cmd":"read_file_bytes","args":{"path":")" +
                                          file +
                                          R"(\u0000","offset":0,"length":4}})"
                                          "\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"error":"Failed to hash file: )" + file + R"(\u0000/ignored"})");
  EXPECT_EQ(lines[1], R"x({"error":"Failed to open file: Invalid argument (os error 22)"})x");
}

}  // namespace
}  // namespace morv

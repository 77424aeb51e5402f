// Unreadable files and folders, through the headless driver. Root reads everything whatever the
// permission bits say, so as root the driver runs as the unprivileged user "nobody".
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "temp_tree.h"

namespace morv {
namespace {

using testing::TempTree;
namespace fs = std::filesystem;

// Exit codes the child uses to report that it could not switch user or could not run the driver.
// The test reads them as reasons to skip, so a driver that itself exited with one of them would
// also be taken for a skip.
constexpr int kCannotDropPrivileges = 77;
constexpr int kCannotExecute = 78;
constexpr uid_t kNobody = 65534;

struct DriverRun {
  int exit_code = -1;
  std::vector<std::string> lines;
};

// Runs the driver as a child with `input` on its standard input and collects its standard output
// split into lines. When the pipes cannot be made, it answers exit code -1 with no lines.
DriverRun run_driver(const std::string& driver, const std::string& input) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    ::close(to_child[1]);
    ::close(from_child[0]);
    // Only as root: supplementary groups go first, then the group, then the user. The first two
    // need the privilege that setuid gives up, so the order cannot change.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(kCannotDropPrivileges);
    }
    ::execl(driver.c_str(), driver.c_str(), static_cast<char*>(nullptr));
    ::_exit(kCannotExecute);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  // All calls go in one write. The write end is closed right after, so the driver sees the end of
  // its input and leaves its loop.
  if (::write(to_child[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ADD_FAILURE() << "could not write to the driver";
  }
  ::close(to_child[1]);
  std::string output;
  char buffer[4096];
  // End of file comes once the child closes its end, because the parent's copy of the write end
  // was already closed.
  for (ssize_t n; (n = ::read(from_child[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  ::close(from_child[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  DriverRun run;
  // A driver ended by a signal gives -1, which matches neither skip code nor the 0 asserted below.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A trailing newline yields no empty last line, and text without a final newline still yields a
  // line. For example, "a\nb\n" gives "a" and "b".
  for (size_t start = 0; start < output.size();) {
    const size_t end = output.find('\n', start);
    run.lines.push_back(output.substr(start, end - start));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  return run;
}

// `args` is spliced in unchanged, so it must already be JSON. For example, call("x", "{}") gives
// {"cmd":"x","args":{}} followed by a newline.
std::string call(const std::string& command, const std::string& args) {
  return R"({"cmd":")" + command + R"(","args":)" + args + "}\n";
}

// One run carries five calls: a hashed scan and a folder hash of a room holding a readable file,
// an unreadable file and an unreadable folder; a byte read and a file hash of the unreadable file;
// and a scan that starts inside the unreadable folder.
TEST(Unprivileged, SkipsUnreadableFoldersAndKeepsUnreadableFilesWithoutDigest) {
  TempTree tree;
  // The driver is copied into the tree, which "nobody" can reach wherever the build lives.
  const std::string driver = tree.path("driver");
  fs::copy_file(MORV_INVOKE_PATH, driver);
  const std::string root = tree.mkdir("room");
  tree.write("room/open/a.txt", "alpha");
  tree.write("room/locked/hidden.txt", "hidden");
  tree.write("room/secret.txt", "secret");
  ::chmod(tree.path().c_str(), 0755);
  ::chmod(tree.path("room/open").c_str(), 0755);
  ::chmod(tree.path("room/open/a.txt").c_str(), 0644);
  ::chmod(tree.path("room").c_str(), 0755);
  ::chmod(tree.path("room/locked").c_str(), 0);
  ::chmod(tree.path("room/secret.txt").c_str(), 0);
  // The modes are set explicitly so that the switched user can reach the tree, the room and the
  // open file, while mode 0 removes all access to locked and secret.txt for anyone but root.
  const std::string secret = tree.path("room/secret.txt");

  const DriverRun run = run_driver(
      driver,
      call("scan_local_folder", R"({"path":")" + root + R"(","computeHashes":true})") +
          call("hash_folder", R"({"path":")" + root + R"("})") +
          call("read_file_bytes", R"({"path":")" + secret + R"(","offset":0,"length":4})") +
          call("hash_file", R"({"path":")" + secret + R"("})") +
          call("scan_local_folder", R"({"path":")" + root + R"(/locked","computeHashes":false})"));
  // Skips rather than fails when this machine cannot switch user or cannot run the copied driver.
  if (run.exit_code == kCannotDropPrivileges) GTEST_SKIP() << "cannot switch to user nobody";
  if (run.exit_code == kCannotExecute) GTEST_SKIP() << "cannot execute the driver from " << driver;
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 5u);

  simdjson::dom::parser parser;
  simdjson::dom::element scanned;
  // The scan lists the unreadable file with a null hash and the readable one with its digest, and
  // nothing from locked appears.
  ASSERT_FALSE(parser.parse(run.lines[0]).get(scanned)) << run.lines[0];
  std::vector<std::string> listed;
  for (simdjson::dom::element file : scanned["ok"]["files"].get_array()) {
    const std::string name(std::string_view(file["name"].get_string()));
    listed.push_back(name);
    if (name == "secret.txt") {
      EXPECT_TRUE(file["hash"].is_null());
    } else {
      EXPECT_EQ(std::string_view(file["hash"]),
                testing::sha256sum_of(tree.path("room/open/a.txt")));
    }
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"a.txt", "secret.txt"}));

  simdjson::dom::parser hash_parser;
  simdjson::dom::element hashed;
  // Unlike the scan, the folder hash leaves the unreadable file out entirely.
  ASSERT_FALSE(hash_parser.parse(run.lines[1]).get(hashed)) << run.lines[1];
  EXPECT_EQ(testing::texts_of(hashed["ok"]["files"], "fileName"),
            std::vector<std::string>{"a.txt"});

  // The byte read reports the system's error text, while the hash failure names only the path.
  EXPECT_EQ(run.lines[2],
            R"js({"error":"Failed to open file: Permission denied (os error 13)"})js");
  EXPECT_EQ(run.lines[3], R"({"error":"Failed to hash file: )" + secret + R"("})");
  // Scanning an unreadable folder still succeeds with no files. Only the start of the answer is
  // fixed here.
  EXPECT_EQ(run.lines[4].rfind(R"({"ok":{"files":[],"totalFiles":0,"totalBytes":0,)", 0), 0u)
      << run.lines[4];
}

}  // namespace
}  // namespace morv

/*
 * Creates a private directory under the system temp folder for each TempTree and builds files,
 * folders, links, FIFOs, bound sockets and timestamps inside it, reporting each failure as a
 * non-fatal test failure and returning the full path so a call feeds straight into the code under
 * test. The destructor closes the sockets and removes the whole tree. The other helpers give
 * repeatable pseudo-random bytes, a digest from the sha256sum tool, a parse of an answer that must
 * be ok, and the strings one key holds across an array of objects.
 */
#include "temp_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace morv::testing {

namespace fs = std::filesystem;

TempTree::TempTree() {
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, so pattern then holds the new
  // directory's path.
  std::string pattern = (fs::temp_directory_path() / "morv-files-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  root_ = pattern;
}

TempTree::~TempTree() {
  // Closing the descriptors first leaves the socket files as plain entries that remove_all deletes
  // with the rest.
  for (int fd : sockets_) ::close(fd);
  // Give back permissions a test took away, so that everything can be removed.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root_, error); it != fs::end(it);
       it.increment(error)) {
    // A link to a directory is skipped so the permissions of a target outside the tree are not
    // changed.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  // The iterator does not visit the root itself, so its permissions are restored here.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(root_, error);
}

std::string TempTree::path(const std::string& relative) const {
  // An empty relative path gives the root with no trailing slash.
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void TempTree::make_parents(const std::string& relative) {
  const fs::path parent = fs::path(path(relative)).parent_path();
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) ADD_FAILURE() << "create_directories " << parent << ": " << error.message();
}

std::string TempTree::write(const std::string& relative, const std::string& content) {
  make_parents(relative);
  const std::string full = path(relative);
  std::ofstream out(full, std::ios::binary);
  // Writing with an explicit size in binary mode keeps NUL and other bytes in the content.
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) ADD_FAILURE() << "write " << full;
  return full;
}

std::string TempTree::mkdir(const std::string& relative) {
  const std::string full = path(relative);
  std::error_code error;
  fs::create_directories(full, error);
  if (error) ADD_FAILURE() << "mkdir " << full << ": " << error.message();
  return full;
}

std::string TempTree::symlink(const std::string& target, const std::string& relative) {
  make_parents(relative);
  const std::string full = path(relative);
  if (::symlink(target.c_str(), full.c_str()) != 0) {
    ADD_FAILURE() << "symlink " << full << ": " << std::strerror(errno);
  }
  return full;
}

std::string TempTree::mkfifo(const std::string& relative) {
  make_parents(relative);
  const std::string full = path(relative);
  if (::mkfifo(full.c_str(), 0644) != 0) {
    ADD_FAILURE() << "mkfifo " << full << ": " << std::strerror(errno);
  }
  return full;
}

std::string TempTree::socket(const std::string& relative) {
  make_parents(relative);
  const std::string full = path(relative);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating NUL, and a long temp folder can exceed that.
  if (full.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "socket path too long: " << full;
    return full;
  }
  std::memcpy(address.sun_path, full.c_str(), full.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "bind " << full << ": " << std::strerror(errno);
  }
  // The descriptor stays open so the socket stays bound until the destructor closes it.
  if (fd >= 0) sockets_.push_back(fd);
  return full;
}

void TempTree::set_mtime(const std::string& relative, int64_t seconds, long nanoseconds) {
  // Access and modification times get the same value; flags 0 makes utimensat follow a link.
  const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                             {static_cast<time_t>(seconds), nanoseconds}};
  if (::utimensat(AT_FDCWD, path(relative).c_str(), times, 0) != 0) {
    ADD_FAILURE() << "utimensat " << relative << ": " << std::strerror(errno);
  }
}

std::string pattern_bytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  // The seed is mixed once, then each byte is the top 8 bits of the state after a linear
  // congruential step, so the same size and seed always give the same bytes.
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string sha256sum_of(const std::string& path) {
  // "--" keeps a path starting with '-' from being read as an option; the path is quoted for the
  // shell.
  const std::string command = "sha256sum -- '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  char digest[65] = {};
  // The tool prints the 64 hex digits first, so only those are read; if it fails fewer come back
  // and comparisons fail.
  const size_t got = std::fread(digest, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

simdjson::dom::element parse_ok(simdjson::dom::parser& parser, const InvokeOutcome& outcome) {
  EXPECT_TRUE(outcome.ok) << outcome.text;
  simdjson::dom::element root;
  const auto error = parser.parse(outcome.text).get(root);
  // The message shows at most the first 200 characters of the answer.
  EXPECT_FALSE(error) << simdjson::error_message(error) << " in " << outcome.text.substr(0, 200);
  return root;
}

std::vector<std::string> texts_of(simdjson::dom::element files, const char* key) {
  std::vector<std::string> texts;
  for (simdjson::dom::element file : files.get_array()) {
    texts.emplace_back(std::string_view(file[key].get_string()));
  }
  return texts;
}

}  // namespace morv::testing

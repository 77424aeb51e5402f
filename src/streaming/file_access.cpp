#include "streaming/file_access.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace morv {

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int open_retrying(int directory_fd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(directory_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One step of at most PATH_MAX - 1 bytes: the system resolves it with no link allowed anywhere.
// EAGAIN reports a rename somewhere during the lookup; the lookup is then tried again.
int open_step(int directory_fd, const std::string& step, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const long fd = ::syscall(SYS_openat2, directory_fd, step.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno != ENOSYS && errno != EPERM) return -1;
    // Without openat2: one component at a time, none of them a link.
    int current = ::fcntl(directory_fd, F_DUPFD_CLOEXEC, 0);
    size_t start = 0;
    while (current >= 0 && start < step.size()) {
      size_t end = step.find('/', start);
      if (end == std::string::npos) end = step.size();
      const std::string component = step.substr(start, end - start);
      start = end + 1;
      if (component.empty() || component == ".") continue;
      if (component == "..") {
        ::close(current);
        errno = EXDEV;
        return -1;
      }
      const int next =
          open_retrying(current, component.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int saved = errno;
      ::close(current);
      errno = saved;
      current = next;
    }
    return current;
  }
  return -1;
}

}  // namespace

int open_for_reading(FileLocation file) {
  return open_retrying(file.directory_fd, file.name, kReadFlags);
}

int open_entry_for_reading(FileLocation file) {
  return open_retrying(file.directory_fd, file.name, kReadFlags | O_NOFOLLOW);
}

int open_directory_beneath(int root_fd, std::string_view relative, int flags) {
  if (relative.empty()) return open_step(root_fd, ".", flags);
  // A path longer than the system takes in one call is opened in steps, each from the
  // directory the one before opened.
  constexpr size_t kStep = PATH_MAX - 1;
  int current = -1;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.size();
    if (end - start > kStep) {
      end = relative.rfind('/', start + kStep);
      if (end == std::string_view::npos || end <= start) {  // one name longer than a step
        if (current >= 0) ::close(current);
        errno = ENAMETOOLONG;
        return -1;
      }
    }
    const std::string step(relative.substr(start, end - start));
    // Intermediate steps only need a handle to look up from.
    const int step_flags = end == relative.size() ? flags : O_PATH;
    const int next = open_step(current >= 0 ? current : root_fd, step, step_flags);
    const int saved = errno;
    if (current >= 0) ::close(current);
    errno = saved;
    if (next < 0) return -1;
    current = next;
    start = end + 1;
  }
  return current;
}

ScopedDescriptor::~ScopedDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace morv

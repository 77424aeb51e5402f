#include "streaming/file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace morv {

int open_for_reading(FileLocation file) {
  int fd;
  do {
    fd = ::openat(file.directory_fd, file.name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ScopedDescriptor::~ScopedDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace morv

// Opening files for the file commands.
#pragma once

namespace morv {

// A file to open or examine: `name` relative to the directory `directory_fd`, or a whole path
// with AT_FDCWD. Walked files are reached through their directory, which spares the system a
// lookup of every folder of the path for each file.
struct FileLocation {
  int directory_fd;
  const char* name;
};

// Opens the file for reading without blocking on FIFOs or terminals and without becoming the
// controlling terminal. Returns the descriptor or -1 with errno set.
int open_for_reading(FileLocation file);

// Closes `fd` when it goes out of scope.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ~ScopedDescriptor();
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace morv

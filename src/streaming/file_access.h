// Opening files for the file commands.
#pragma once

#include <string_view>

namespace morv {

// A file to open or examine: `name` relative to the directory `directory_fd`, or a whole path
// with AT_FDCWD. Walked files are reached through their directory, which spares the system a
// lookup of every folder of the path for each file.
struct FileLocation {
  int directory_fd;
  const char* name;
};

// Opens the file for reading without blocking on FIFOs or terminals and without becoming the
// controlling terminal. Returns the descriptor or -1 with errno set. `open_for_reading` follows
// a link the name ends in, as a path the caller gives may; `open_entry_for_reading` does not, so
// a link swapped in for a walked file is never followed.
int open_for_reading(FileLocation file);
int open_entry_for_reading(FileLocation file);

// Opens the directory `relative` below the directory `root_fd` with `flags` (O_DIRECTORY is
// added), following no link on the way, however deep it lies; "" opens `root_fd` itself again.
// Returns the descriptor or -1 with errno set.
int open_directory_beneath(int root_fd, std::string_view relative, int flags);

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

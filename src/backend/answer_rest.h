// The rest of one answer that its socket has not taken yet: the bytes written for it (its head,
// or a body the library writes itself), then the body taken over from the library's answer,
// either whole, as the library made it, or as a part of a file that the kernel reads as the socket
// drains. Nothing of it is copied, and a file's part holds no memory at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv::backend {

class AnswerRest {
 public:
  AnswerRest() = default;
  ~AnswerRest();
  AnswerRest(const AnswerRest&) = delete;
  AnswerRest& operator=(const AnswerRest&) = delete;

  // Bytes that go out after those written before, and before the body.
  void append(std::string_view bytes);
  // The body, taken over whole.
  void take_body(std::string body);
  // The body: `length` bytes of the open file `fd` from `offset`; the file is closed once they
  // are sent, or the rest is dropped.
  void take_file(int fd, uint64_t offset, uint64_t length);

  bool empty() const;
  // The bytes it holds in memory.
  size_t held() const;
  // Sends what the socket takes now, in order, never waiting: the count taken (0 when it takes
  // none now), or -1 when the connection has failed or the file ended early.
  ssize_t send(int sock);
  // Drops what is left.
  void clear();

 private:
  void close_file();

  std::string written_;
  size_t written_from_ = 0;
  std::string body_;
  size_t body_from_ = 0;
  int file_ = -1;
  off_t file_at_ = 0;
  uint64_t file_left_ = 0;
};

}  // namespace morv::backend

#include "backend/answer_rest.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace morv::backend {

namespace {

// What the socket takes of `bytes` now: the count taken, 0 when it takes none now, -1 when the
// connection has failed.
ssize_t send_what_fits(int sock, std::string_view bytes) {
  for (;;) {
    const ssize_t sent = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

// The same for `length` bytes of `file` from `at`, which moves on by what was taken; -1 also when
// the file ends before them.
ssize_t send_file_what_fits(int sock, int file, off_t& at, uint64_t length) {
  // One call sends at most this much, however much is left.
  constexpr uint64_t kMostPerCall = uint64_t{1} << 30;
  for (;;) {
    const ssize_t sent =
        ::sendfile(sock, file, &at, static_cast<size_t>(std::min(length, kMostPerCall)));
    if (sent > 0) return sent;
    if (sent == 0) return -1;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

AnswerRest::~AnswerRest() {
  close_file();
}

void AnswerRest::append(std::string_view bytes) {
  written_.append(bytes);
}

void AnswerRest::take_body(std::string body) {
  body_ = std::move(body);
  body_from_ = 0;
}

void AnswerRest::take_file(int fd, uint64_t offset, uint64_t length) {
  close_file();
  file_ = fd;
  file_at_ = static_cast<off_t>(offset);
  file_left_ = length;
  if (file_left_ == 0) close_file();
}

bool AnswerRest::empty() const {
  return written_from_ == written_.size() && body_from_ == body_.size() && file_left_ == 0;
}

size_t AnswerRest::held() const {
  return written_.size() - written_from_ + body_.size() - body_from_;
}

ssize_t AnswerRest::send(int sock) {
  ssize_t total = 0;
  while (!empty()) {
    ssize_t sent = 0;
    if (written_from_ < written_.size()) {
      sent = send_what_fits(sock, std::string_view(written_).substr(written_from_));
      if (sent > 0) written_from_ += static_cast<size_t>(sent);
    } else if (body_from_ < body_.size()) {
      sent = send_what_fits(sock, std::string_view(body_).substr(body_from_));
      if (sent > 0) body_from_ += static_cast<size_t>(sent);
    } else {
      sent = send_file_what_fits(sock, file_, file_at_, file_left_);
      if (sent > 0) file_left_ -= static_cast<uint64_t>(sent);
    }
    if (sent < 0) return -1;
    if (sent == 0) break;
    total += sent;
  }
  // What has gone out gives its room back at once.
  if (written_from_ == written_.size()) {
    std::string().swap(written_);
    written_from_ = 0;
  }
  if (body_from_ == body_.size()) {
    std::string().swap(body_);
    body_from_ = 0;
  }
  if (file_left_ == 0) close_file();
  return total;
}

void AnswerRest::clear() {
  std::string().swap(written_);
  std::string().swap(body_);
  written_from_ = body_from_ = 0;
  file_left_ = 0;
  close_file();
}

void AnswerRest::close_file() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

}  // namespace morv::backend

#include "backend/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace morv::backend {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds to_milliseconds(time_t sec, time_t usec) {
  return milliseconds(sec * 1000 + (usec + 999) / 1000);
}

// poll(2) for `events`, retried when a signal interrupts it: > 0 ready, 0 timed out, < 0 error.
int wait_for(int sock, short events, milliseconds timeout) {
  for (;;) {
    pollfd entry{sock, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

void address_of(int (*get_name)(int, sockaddr*, socklen_t*), int sock, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (get_name(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size()) == nullptr) return;
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size()) == nullptr) return;
    port = ntohs(v6.sin6_port);
  } else {
    return;
  }
  ip = text.data();
}

// One connection's socket, read through a buffer that lasts as long as the connection (so a
// pipelined request is kept), where every wait for the client's bytes ends at the current
// deadline as well as after the gap allowed between reads. Once a deadline or the head size is
// overrun the stream is spent: nothing more is read or written, and the connection closes.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, milliseconds read_gap, milliseconds write_gap, size_t max_head_bytes)
      : sock_(sock), read_gap_(read_gap), write_gap_(write_gap), max_head_bytes_(max_head_bytes) {}

  void start_head(Clock::time_point deadline) {
    deadline_ = deadline;
    in_head_ = true;
    head_bytes_ = 0;
  }
  void start_body(Clock::time_point deadline) {
    deadline_ = deadline;
    in_head_ = false;
  }

  // Whether a request's first bytes come within `idle` (or are already buffered).
  bool wait_for_request(milliseconds idle) const { return begin_ < end_ || wait_readable(idle); }

  bool is_readable() const override { return begin_ < end_ || wait_readable(read_gap_); }

  bool is_writable() const override {
    if (spent_ || wait_for(sock_, POLLOUT, write_gap_) <= 0) return false;
    // A client that has closed its end gets nothing written, as the library's own stream does.
    if (wait_for(sock_, POLLIN, milliseconds(0)) == 0) return true;
    char byte = 0;
    return ::recv(sock_, &byte, 1, MSG_PEEK) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (begin_ == end_) {
      if (!wait_readable(read_gap_)) return -1;
      ssize_t received = 0;
      do {
        received = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      } while (received < 0 && errno == EINTR);
      if (received <= 0) return received;
      begin_ = 0;
      end_ = static_cast<size_t>(received);
    }
    const size_t count = std::min(size, end_ - begin_);
    if (in_head_ && (head_bytes_ += count) > max_head_bytes_) {
      spent_ = true;
      return -1;
    }
    std::memcpy(ptr, buffer_.data() + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent = 0;
    do {
      sent = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, sock_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, sock_, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  // Whether bytes come within `gap` and before the deadline; the deadline passing spends the
  // stream.
  bool wait_readable(milliseconds gap) const {
    if (spent_) return false;
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline_) {
        spent_ = true;
        return false;
      }
      const auto left = std::chrono::ceil<milliseconds>(deadline_ - now);
      const int ready = wait_for(sock_, POLLIN, std::min(gap, left));
      if (ready != 0) return ready > 0;
      if (gap < left) return false;  // the gap between reads ran out first
    }
  }

  int sock_;
  milliseconds read_gap_;
  milliseconds write_gap_;
  size_t max_head_bytes_;
  Clock::time_point deadline_{};
  bool in_head_ = true;
  size_t head_bytes_ = 0;
  mutable bool spent_ = false;
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace

Clock::time_point BoundedServer::body_deadline(const httplib::Request& request) const {
  // A chunked body, or one of unknown length, may be as large as any allowed body.
  uint64_t bytes = payload_max_length_;
  if (!request.has_header("Transfer-Encoding") && request.has_header("Content-Length")) {
    const std::string length = request.get_header_value("Content-Length");
    uint64_t declared = 0;
    const auto parsed = std::from_chars(length.data(), length.data() + length.size(), declared);
    if (parsed.ec == std::errc() && parsed.ptr == length.data() + length.size()) {
      bytes = std::min<uint64_t>(bytes, declared);
    }
  }
  // Bounded so that a library default of "no limit" cannot overflow the arithmetic.
  bytes = std::min<uint64_t>(bytes, uint64_t{1} << 36);
  const auto transfer =
      milliseconds(bytes * 1000 / std::max<size_t>(limits_.body_bytes_per_second, 1));
  return Clock::now() + limits_.body_base_time + transfer;
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  DeadlineStream stream(sock, to_milliseconds(read_timeout_sec_, read_timeout_usec_),
                        to_milliseconds(write_timeout_sec_, write_timeout_usec_),
                        limits_.max_head_bytes);
  const auto idle = milliseconds(keep_alive_timeout_sec_ * 1000);
  const auto after_head = [&](httplib::Request& request) {
    stream.start_body(body_deadline(request));
  };
  bool served = false;
  stream.start_head(Clock::now() + limits_.head_time);
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    if (!stream.wait_for_request(idle)) break;
    bool closed = false;
    served = process_request(stream, left == 1, closed, after_head);
    if (!served || closed) break;
    stream.start_head(Clock::now() + limits_.head_time);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace morv::backend

#include "backend/connections.h"

#include "backend/connection_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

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

// One of a bounded number of workers waiting on their clients at once, for as long as it lives.
class WaitSlot {
 public:
  WaitSlot(std::atomic<size_t>& waiting, size_t max)
      : waiting_(waiting), taken_(waiting.fetch_add(1) < max) {
    if (!taken_) waiting_.fetch_sub(1);
  }
  ~WaitSlot() {
    if (taken_) waiting_.fetch_sub(1);
  }
  WaitSlot(const WaitSlot&) = delete;
  WaitSlot& operator=(const WaitSlot&) = delete;

  bool taken() const { return taken_; }

 private:
  std::atomic<size_t>& waiting_;
  bool taken_;
};

// The request the loop has read whole, read from the connection's buffer (nothing beyond it),
// and its answer written to the socket: every wait for the client to take an answer's bytes ends
// at that answer's deadline as well as after the gap allowed between writes. Once either passes,
// or a client keeps the worker waiting while every waiting place is taken, the stream is spent:
// nothing more is written, and the connection closes.
class AnswerStream final : public httplib::Stream {
 public:
  AnswerStream(Connection& connection, const ConnectionLimits& limits, milliseconds write_gap,
               std::atomic<size_t>& waiting_writers)
      : connection_(connection),
        limits_(limits),
        write_gap_(write_gap),
        waiting_writers_(waiting_writers) {}

  bool spent() const { return spent_; }

  bool is_readable() const override { return read_at_ < connection_.request_end; }

  bool is_writable() const override { return writable_before(answer_deadline(0)); }

  ssize_t read(char* ptr, size_t size) override {
    const size_t count = std::min(size, connection_.request_end - read_at_);
    std::memcpy(ptr, connection_.buffer.data() + read_at_, count);
    read_at_ += count;
    return static_cast<ssize_t>(count);
  }

  // Sends what the socket takes now; the wait before it is bounded by the answer's deadline,
  // which grows with every byte the answer is written, so the whole answer has to go out within
  // the base time plus its length at the slow rate.
  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    const auto deadline = answer_deadline(size);
    for (;;) {
      if (!writable_before(deadline)) return -1;
      const ssize_t sent = ::send(connection_.sock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        answer_sent_ += static_cast<uint64_t>(sent);
        return sent;
      }
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, connection_.sock, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, connection_.sock, ip, port);
  }
  socket_t socket() const override { return connection_.sock; }

 private:
  bool spend() const {
    spent_ = true;
    return false;
  }

  // The time by which the current answer must have been sent once `more` bytes are added; its
  // clock starts with its first byte.
  Clock::time_point answer_deadline(size_t more) const {
    if (!answering_) {
      answering_ = true;
      answer_start_ = Clock::now();
      answer_sent_ = 0;
    }
    // Bounded so that no length can overflow the arithmetic.
    const uint64_t bytes = std::min<uint64_t>(answer_sent_ + more, uint64_t{1} << 36);
    return answer_start_ + limits_.answer_base_time +
           milliseconds(bytes * 1000 / std::max<size_t>(limits_.answer_bytes_per_second, 1));
  }

  // Whether the socket takes bytes before `deadline`, and the client has not closed its end (it
  // then gets nothing written, as with the library's own stream).
  bool writable_before(Clock::time_point deadline) const {
    if (spent_ || !wait_writable(deadline)) return false;
    if (wait_for(connection_.sock, POLLIN, milliseconds(0)) == 0) return true;
    char byte = 0;
    return ::recv(connection_.sock, &byte, 1, MSG_PEEK) > 0;
  }

  bool wait_writable(Clock::time_point deadline) const {
    if (wait_for(connection_.sock, POLLOUT, milliseconds(0)) > 0) return true;
    // A client that does not take its answer holds this worker while it waits: only so many
    // may, and the connection of one more is closed at once.
    const WaitSlot slot(waiting_writers_, limits_.max_waiting_writers);
    if (!slot.taken()) return spend();
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) return spend();
      const auto left = std::chrono::ceil<milliseconds>(deadline - now);
      const int polled = wait_for(connection_.sock, POLLOUT, std::min(write_gap_, left));
      if (polled != 0) return polled > 0 || spend();
      if (write_gap_ < left) return spend();  // the gap between writes ran out
    }
  }

  Connection& connection_;
  const ConnectionLimits& limits_;
  milliseconds write_gap_;
  std::atomic<size_t>& waiting_writers_;
  size_t read_at_ = 0;
  mutable bool spent_ = false;
  mutable bool answering_ = false;
  mutable Clock::time_point answer_start_{};
  mutable uint64_t answer_sent_ = 0;
};

// The library's accept loop hands each connection over on its own thread: the loop takes it
// there at once, and answers on workers of its own.
class HandOver final : public httplib::TaskQueue {
 public:
  explicit HandOver(std::function<void()> stop) : stop_(std::move(stop)) {}
  void enqueue(std::function<void()> hand_over) override { hand_over(); }
  void shutdown() override { stop_(); }

 private:
  std::function<void()> stop_;
};

}  // namespace

bool CountsByAddress::add(const std::string& address, size_t max) {
  std::lock_guard lock(mutex_);
  size_t& held = held_[address];
  if (max > 0 && held >= max) return false;
  ++held;
  return true;
}

void CountsByAddress::remove(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = held_.find(address);
  if (found == held_.end()) return;
  if (--found->second == 0) held_.erase(found);
}

size_t CountsByAddress::held_by(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto found = held_.find(address);
  return found == held_.end() ? 0 : found->second;
}

WaitingReaders::WaitingReaders(const ConnectionLimits& limits)
    : max_(limits.max_waiting_readers),
      floor_bytes_per_second_(limits.body_window.count() > 0
                                  ? 1000.0 * static_cast<double>(limits.body_bytes_per_window) /
                                        static_cast<double>(limits.body_window.count())
                                  : 0.0),
      keeping_up_(limits.placeless_wait) {}

std::optional<WaitingReaders::Taken> WaitingReaders::take(Reader reader) {
  Taken taken{next_id_++, std::nullopt};
  if (places_.size() >= max_) {
    const auto given = place_for(reader);
    if (!given) return std::nullopt;
    const auto found = places_.find(*given);
    taken.displaced = found->second.sock;
    held_.remove(found->second.address);
    places_.erase(found);
  }
  held_.add(reader.address);
  places_.emplace(taken.id, std::move(reader));
  return taken;
}

void WaitingReaders::progress(uint64_t id, Clock::time_point since, uint64_t bytes) {
  const auto found = places_.find(id);
  if (found == places_.end()) return;
  found->second.since = since;
  found->second.bytes = bytes;
}

bool WaitingReaders::give_up(uint64_t id) {
  const auto found = places_.find(id);
  if (found == places_.end()) return false;
  held_.remove(found->second.address);
  places_.erase(found);
  return true;
}

std::chrono::duration<double> WaitingReaders::behind(const Reader& reader,
                                                     Clock::time_point now) const {
  if (floor_bytes_per_second_ <= 0) return {};
  const std::chrono::duration<double> at_floor(static_cast<double>(reader.bytes) /
                                               floor_bytes_per_second_);
  return now - reader.since - at_floor;
}

// An address's share is one place more than the newcomer's address holds: the newcomer takes the
// place of one beyond it, the furthest behind of the address that holds the most. Within their
// shares, a newcomer that keeps up with the floor takes the place of the one furthest behind it.
std::optional<uint64_t> WaitingReaders::place_for(const Reader& newcomer) {
  const auto now = Clock::now();
  const size_t share = held_.held_by(newcomer.address) + 1;
  std::optional<uint64_t> over_share;
  std::pair<size_t, std::chrono::duration<double>> over_share_most{};
  std::optional<uint64_t> slowest;
  auto slowest_behind = keeping_up_;
  // Of equals, the one that has held its place longest.
  for (const auto& [id, reader] : places_) {
    const auto lag = behind(reader, now);
    const size_t held = held_.held_by(reader.address);
    const std::pair most(held, lag);
    if (held > share &&
        (!over_share || most > over_share_most || (most == over_share_most && id < *over_share))) {
      over_share = id;
      over_share_most = most;
    }
    if (lag > slowest_behind || (slowest && lag == slowest_behind && id < *slowest)) {
      slowest = id;
      slowest_behind = lag;
    }
  }
  if (over_share) return over_share;
  return behind(newcomer, now) <= keeping_up_ ? slowest : std::nullopt;
}

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
  set_payload_max_length(limits_.max_body_bytes);
  set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& response) { clamp_content_range(response); });
  new_task_queue = [this] {
    loop_ = std::make_unique<ConnectionLoop>(
        limits_, [this](Connection& connection) { return serve(connection); });
    return new HandOver([this] { loop_.reset(); });
  };
}

BoundedServer::~BoundedServer() = default;

// The library names a range's last byte as asked, even past the end of the answer; the bytes sent
// end there, and so does the range they are named as.
void BoundedServer::clamp_content_range(httplib::Response& response) {
  if (response.status != 206) return;
  const std::string range = response.get_header_value("Content-Range");
  uint64_t first = 0, last = 0, total = 0;
  if (std::sscanf(range.c_str(), "bytes %" SCNu64 "-%" SCNu64 "/%" SCNu64, &first, &last, &total) !=
          3 ||
      total == 0 || last < total) {
    return;
  }
  response.headers.erase("Content-Range");
  response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                           std::to_string(total - 1) + "/" + std::to_string(total));
}

// Several ranges of one answer can add up to far more than the answer, so only a single range is
// served, and only where the path allows one. Dropping the header too makes the file handler
// answer 200 with the whole file.
void BoundedServer::limit_ranges(httplib::Request& request) const {
  if (request.ranges.empty()) return;
  if (request.ranges.size() == 1 && ranged_ && ranged_(request.path)) return;
  request.ranges.clear();
  request.headers.erase("Range");
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  std::string address;
  int port = 0;
  address_of(::getpeername, sock, address, port);
  loop_->add(sock, std::move(address));
  return true;
}

bool BoundedServer::serve(Connection& connection) {
  AnswerStream stream(connection, limits_, to_milliseconds(write_timeout_sec_, write_timeout_usec_),
                      waiting_writers_);
  const bool last = connection.close_after ||
                    connection.requests_served + 1 >= keep_alive_max_count_ ||
                    svr_sock_ == INVALID_SOCKET;
  bool closed = false;
  const bool served = process_request(stream, last, closed,
                                      [this](httplib::Request& request) { limit_ranges(request); });
  return served && !closed && !last && !stream.spent();
}

}  // namespace morv::backend

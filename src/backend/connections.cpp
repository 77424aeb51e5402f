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

// A place among the workers waiting for requests' bytes, for as long as it lives or until it is
// given up, when one is free or another's is given to it.
class ReaderPlace {
 public:
  ReaderPlace(WaitingReaders& readers, WaitingReaders::Reader reader)
      : readers_(readers), id_(readers.take(std::move(reader))) {}
  ~ReaderPlace() { give_up(); }
  ReaderPlace(const ReaderPlace&) = delete;
  ReaderPlace& operator=(const ReaderPlace&) = delete;

  bool taken() const { return id_.has_value(); }

  // False when another reader took the place before.
  bool give_up() {
    if (!id_) return false;
    const bool kept = readers_.give_up(*id_);
    id_.reset();
    return kept;
  }

 private:
  WaitingReaders& readers_;
  std::optional<uint64_t> id_;
};

// One connection's socket, read through a buffer that lasts as long as the connection (so a
// pipelined request is kept), where every wait for the client's bytes ends at the current
// deadline as well as after the gap allowed between reads (and, in a body, at the end of a window
// that has not brought its least bytes), and every wait for the client to take an answer's bytes
// ends at that answer's deadline as well as after the gap allowed between writes. Once a deadline,
// the head size or a body's floor is overrun, or a client keeps the worker waiting while every
// waiting place is taken, or loses its place to another, the stream is spent: nothing more is
// read or written, and the connection closes. A request whose wait for its bytes failed after its
// head is told why as it closes.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int sock, const std::string& address, const ConnectionLimits& limits,
                 milliseconds read_gap, milliseconds write_gap, WaitingReaders& waiting_readers,
                 std::atomic<size_t>& waiting_writers)
      : sock_(sock),
        address_(address),
        limits_(limits),
        read_gap_(read_gap),
        write_gap_(write_gap),
        waiting_readers_(waiting_readers),
        waiting_writers_(waiting_writers) {}

  void start_head(Clock::time_point deadline) {
    deadline_ = deadline;
    slotless_left_ = limits_.slotless_wait;
    in_head_ = true;
    head_bytes_ = 0;
    answering_ = false;
  }
  void start_body(Clock::time_point deadline) {
    deadline_ = deadline;
    in_head_ = false;
    // The first window is twice as long: a client may start its body late.
    window_end_ = Clock::now() + 2 * limits_.body_window;
    window_bytes_ = 0;
    progress_since_ = Clock::now();
    progress_bytes_ = end_ - begin_;
  }

  // Whether a request's first bytes come within `idle` (or are already buffered).
  bool wait_for_request(milliseconds idle) {
    if (begin_ == end_ && !wait_readable(idle, Wait::for_next_request)) return false;
    progress_since_ = Clock::now();
    progress_bytes_ = 0;
    return true;
  }

  // Sends what the socket takes at once of the answer to a request cut off after its head.
  void send_refusal() const {
    static constexpr std::string_view kTooSlow =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
        "Content-Length: 0\r\n\r\n";
    if (refusal_ == Refusal::none) return;
    const std::string_view answer = refusal_ == Refusal::too_slow ? kTooSlow : kBusy;
    ::send(sock_, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  bool is_readable() const override {
    return begin_ < end_ || wait_readable(read_gap_, Wait::within_request);
  }

  bool is_writable() const override { return writable_before(answer_deadline(0)); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (begin_ == end_) {
      if (!wait_readable(read_gap_, Wait::within_request)) return -1;
      ssize_t received = 0;
      do {
        received = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      } while (received < 0 && errno == EINTR);
      if (received <= 0) return received;
      begin_ = 0;
      end_ = static_cast<size_t>(received);
      progress_bytes_ += end_;
      if (!in_head_) window_bytes_ += end_;
    }
    const size_t count = std::min(size, end_ - begin_);
    if (in_head_ && (head_bytes_ += count) > limits_.max_head_bytes) {
      spent_ = true;
      return -1;
    }
    std::memcpy(ptr, buffer_.data() + begin_, count);
    begin_ += count;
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
      const ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        answer_sent_ += static_cast<uint64_t>(sent);
        return sent;
      }
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, sock_, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, sock_, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  enum class Wait { within_request, for_next_request };
  enum class Refusal { none, too_slow, busy };

  bool spend() const {
    spent_ = true;
    return false;
  }

  // Spends the stream for a failed wait for request bytes; after the head, the first such
  // failure is what the client is told.
  bool cut(Refusal why) const {
    if (!in_head_ && refusal_ == Refusal::none) refusal_ = why;
    return spend();
  }

  // Whether bytes come within `gap`, before the deadline and, in a body, before the current
  // window ends short of its bytes; either of those passing spends the stream. A wait within a
  // request takes a waiting place, and fails if the gap runs out or the place is given to
  // another; while none is free, the request's bytes must come within what is left of its short
  // wait without one, or the stream is spent.
  bool wait_readable(milliseconds gap, Wait wait) const {
    if (spent_ || !body_floor_held(Clock::now())) return cut(Refusal::too_slow);
    const int ready_now = wait_for(sock_, POLLIN, milliseconds(0));
    if (ready_now != 0) return ready_now > 0;
    if (wait == Wait::for_next_request) return readable_before(Clock::now() + gap);
    ReaderPlace place(waiting_readers_, {address_, sock_, progress_since_, progress_bytes_});
    if (place.taken()) {
      const bool ready = readable_before(Clock::now() + gap);
      if (!place.give_up()) return cut(Refusal::busy);
      return ready || cut(Refusal::too_slow);
    }
    const auto started = Clock::now();
    const bool ready = readable_before(started + std::min(gap, slotless_left_));
    slotless_left_ -= std::chrono::ceil<milliseconds>(Clock::now() - started);
    return ready || cut(Refusal::busy);
  }

  // Whether bytes come before `gap_end`, the deadline and a body's window short of its bytes;
  // either of the last two passing spends the stream.
  bool readable_before(Clock::time_point gap_end) const {
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline_ || !body_floor_held(now)) return cut(Refusal::too_slow);
      if (now >= gap_end) return false;  // the gap between reads ran out
      auto until = std::min(deadline_, gap_end);
      if (!in_head_ && limits_.body_bytes_per_window > 0) until = std::min(until, window_end_);
      const int ready = wait_for(sock_, POLLIN, std::chrono::ceil<milliseconds>(until - now));
      if (ready != 0) return ready > 0;
    }
  }

  // False once a body's window has ended short of its bytes; a window that brought them starts
  // the next one.
  bool body_floor_held(Clock::time_point now) const {
    if (in_head_ || limits_.body_bytes_per_window == 0 || now < window_end_) return true;
    if (window_bytes_ < limits_.body_bytes_per_window) return false;
    window_end_ = now + limits_.body_window;
    window_bytes_ = 0;
    return true;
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
    if (wait_for(sock_, POLLIN, milliseconds(0)) == 0) return true;
    char byte = 0;
    return ::recv(sock_, &byte, 1, MSG_PEEK) > 0;
  }

  bool wait_writable(Clock::time_point deadline) const {
    if (wait_for(sock_, POLLOUT, milliseconds(0)) > 0) return true;
    // A client that does not take its answer holds this worker while it waits: only so many
    // may, and the connection of one more is closed at once.
    const WaitSlot slot(waiting_writers_, limits_.max_waiting_writers);
    if (!slot.taken()) return spend();
    for (;;) {
      const auto now = Clock::now();
      if (now >= deadline) return spend();
      const auto left = std::chrono::ceil<milliseconds>(deadline - now);
      const int polled = wait_for(sock_, POLLOUT, std::min(write_gap_, left));
      if (polled != 0) return polled > 0 || spend();
      if (write_gap_ < left) return spend();  // the gap between writes ran out
    }
  }

  int sock_;
  const std::string& address_;
  const ConnectionLimits& limits_;
  milliseconds read_gap_;
  milliseconds write_gap_;
  WaitingReaders& waiting_readers_;
  std::atomic<size_t>& waiting_writers_;
  Clock::time_point deadline_{};
  bool in_head_ = true;
  size_t head_bytes_ = 0;
  mutable milliseconds slotless_left_{};
  mutable Clock::time_point window_end_{};
  mutable size_t window_bytes_ = 0;
  // What the request's head, or its body, has brought since it began.
  Clock::time_point progress_since_{};
  uint64_t progress_bytes_ = 0;
  mutable bool spent_ = false;
  mutable Refusal refusal_ = Refusal::none;
  mutable bool answering_ = false;
  mutable Clock::time_point answer_start_{};
  mutable uint64_t answer_sent_ = 0;
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Counts a connection of one address for as long as it lives, when the address has room for it.
class AddressSlot {
 public:
  AddressSlot(CountsByAddress& connections, std::string address, size_t max)
      : connections_(connections),
        address_(std::move(address)),
        taken_(connections.add(address_, max)) {}
  ~AddressSlot() {
    if (taken_) connections_.remove(address_);
  }
  AddressSlot(const AddressSlot&) = delete;
  AddressSlot& operator=(const AddressSlot&) = delete;

  bool taken() const { return taken_; }

 private:
  CountsByAddress& connections_;
  std::string address_;
  bool taken_;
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
      keeping_up_(limits.slotless_wait) {}

std::optional<uint64_t> WaitingReaders::take(Reader reader) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_id_++;
  Place* place = nullptr;
  if (places_.size() < max_) {
    place = &places_.emplace_back();
  } else {
    place = place_for(reader);
    if (place == nullptr) return std::nullopt;
    // Its wait ends at once, and it finds its place given away.
    ::shutdown(place->reader.sock, SHUT_RD);
    held_.remove(place->reader.address);
  }
  held_.add(reader.address);
  *place = {id, std::move(reader)};
  return id;
}

bool WaitingReaders::give_up(uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(places_.begin(), places_.end(), [id](const Place& p) { return p.id == id; });
  if (found == places_.end()) return false;
  held_.remove(found->reader.address);
  *found = std::move(places_.back());
  places_.pop_back();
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
WaitingReaders::Place* WaitingReaders::place_for(const Reader& newcomer) {
  const auto now = Clock::now();
  const size_t share = held_.held_by(newcomer.address) + 1;
  Place* over_share = nullptr;
  std::pair<size_t, std::chrono::duration<double>> over_share_most{};
  Place* slowest = nullptr;
  auto slowest_behind = keeping_up_;
  for (Place& place : places_) {
    const auto lag = behind(place.reader, now);
    const size_t held = held_.held_by(place.reader.address);
    if (held > share && (over_share == nullptr || std::pair(held, lag) > over_share_most)) {
      over_share = &place;
      over_share_most = {held, lag};
    }
    if (lag > slowest_behind) {
      slowest = &place;
      slowest_behind = lag;
    }
  }
  if (over_share != nullptr) return over_share;
  return behind(newcomer, now) <= keeping_up_ ? slowest : nullptr;
}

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

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
  set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& response) { clamp_content_range(response); });
}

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
  const AddressSlot counted(connections_, address, limits_.max_connections_per_address);
  if (!counted.taken()) {
    ::close(sock);
    return false;
  }
  ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &limits_.send_buffer_bytes,
               sizeof limits_.send_buffer_bytes);
  DeadlineStream stream(
      sock, address, limits_, to_milliseconds(read_timeout_sec_, read_timeout_usec_),
      to_milliseconds(write_timeout_sec_, write_timeout_usec_), waiting_readers_, waiting_writers_);
  const auto idle = milliseconds(keep_alive_timeout_sec_ * 1000);
  const auto after_head = [&](httplib::Request& request) {
    limit_ranges(request);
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
  stream.send_refusal();
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return served;
}

}  // namespace morv::backend

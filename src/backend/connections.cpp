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

// The request the loop has read whole, read from the connection's buffer (nothing beyond it),
// and its answer written: what the socket takes at once is sent, and the rest kept on the
// connection for the loop to send as the socket drains, so no worker waits for a client. The
// stream is spent, writing nothing more and dropping what it kept, once the client has closed its
// end, the answer's deadline has passed, or its kept bytes were dropped to make room for others'.
class AnswerStream final : public httplib::Stream {
 public:
  AnswerStream(Connection& connection, const ConnectionLimits& limits)
      : connection_(connection), limits_(limits) {}

  bool spent() const { return spent_; }

  bool is_readable() const override { return read_at_ < connection_.request_end; }

  bool is_writable() const override { return writable(); }

  ssize_t read(char* ptr, size_t size) override {
    const size_t count = std::min(size, connection_.request_end - read_at_);
    std::memcpy(ptr, connection_.buffer.data() + read_at_, count);
    read_at_ += count;
    return static_cast<ssize_t>(count);
  }

  // Takes every byte, or none when spent. The answer's deadline grows with every byte written, so
  // the whole answer has to go out within the base time plus its length at the slow rate.
  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (!writable()) return -1;
    const auto failed = [this] {
      spend();
      return ssize_t{-1};
    };
    if (!answering_) {
      answering_ = true;
      answer_start_ = Clock::now();
    }
    answer_bytes_ += size;
    connection_.answer_deadline = paced_deadline(answer_start_, limits_.answer_base_time,
                                                 answer_bytes_, limits_.answer_bytes_per_second);
    std::string_view rest(ptr, size);
    // Bytes go out in order: what was kept before, then these.
    if (!connection_.send_unsent()) return failed();
    if (connection_.all_sent()) {
      const ssize_t sent = send_what_fits(connection_.sock, rest);
      if (sent < 0) return failed();
      rest.remove_prefix(static_cast<size_t>(sent));
    }
    if (rest.empty()) return static_cast<ssize_t>(size);
    const uint64_t unsent = connection_.unsent.size() - connection_.unsent_from + rest.size();
    const UnsentAnswers::Answer answer{connection_.id, connection_.sock, connection_.address,
                                       answer_start_, answer_bytes_ - unsent};
    if (!connection_.unsent_answers.keep(answer, rest.size())) return failed();
    connection_.unsent.append(rest);
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, connection_.sock, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, connection_.sock, ip, port);
  }
  socket_t socket() const override { return connection_.sock; }

 private:
  // Drops what the connection kept; the loop then closes it.
  void spend() const {
    spent_ = true;
    connection_.unsent_answers.forget(connection_.id);
    std::string().swap(connection_.unsent);
    connection_.unsent_from = 0;
  }

  // Whether more may be written: the client has not closed its end (it then gets nothing
  // written, as with the library's own stream), the answer is within its deadline, and what it
  // kept has not been dropped.
  bool writable() const {
    if (spent_) return false;
    char byte = 0;
    const bool late = answering_ && Clock::now() >= connection_.answer_deadline;
    if (late || connection_.unsent_answers.dropped(connection_.id) ||
        (wait_for(connection_.sock, POLLIN, milliseconds(0)) != 0 &&
         ::recv(connection_.sock, &byte, 1, MSG_PEEK) <= 0)) {
      spend();
      return false;
    }
    return true;
  }

  Connection& connection_;
  const ConnectionLimits& limits_;
  size_t read_at_ = 0;
  mutable bool spent_ = false;
  bool answering_ = false;
  Clock::time_point answer_start_{};
  uint64_t answer_bytes_ = 0;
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

Clock::time_point paced_deadline(Clock::time_point start, milliseconds base, uint64_t bytes,
                                 size_t bytes_per_second) {
  // Bounded so that no length can overflow the arithmetic.
  const uint64_t counted = std::min<uint64_t>(bytes, uint64_t{1} << 36);
  return start + base + milliseconds(counted * 1000 / std::max<size_t>(bytes_per_second, 1));
}

ssize_t send_what_fits(int sock, std::string_view bytes) {
  for (;;) {
    const ssize_t sent = ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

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

UnsentAnswers::UnsentAnswers(const ConnectionLimits& limits, std::function<void()> wake_loop)
    : max_bytes_(limits.max_unsent_answer_bytes),
      max_bytes_per_address_(limits.max_unsent_answer_bytes_per_address),
      bytes_per_second_(limits.answer_bytes_per_second),
      wake_loop_(std::move(wake_loop)) {}

bool UnsentAnswers::keep(const Answer& answer, size_t more) {
  bool woken = false;
  bool fits = false;
  {
    std::lock_guard lock(mutex_);
    auto [self, _] = kept_.try_emplace(answer.connection);
    self->second.answer = answer;
    const size_t before = to_close_.size();
    const auto address = by_address_.find(answer.address);
    const size_t held = address == by_address_.end() ? 0 : address->second;
    fits = make_room(self->second, more, held, max_bytes_per_address_, &answer.address) &&
           make_room(self->second, more, bytes_, max_bytes_, nullptr);
    woken = to_close_.size() > before;
    if (fits) {
      self->second.bytes += more;
      by_address_[answer.address] += more;
      bytes_ += more;
    } else {
      drop(self);
    }
  }
  if (woken) wake_loop_();
  return fits;
}

bool UnsentAnswers::make_room(const Kept& self, size_t more, size_t held, size_t max,
                              const std::string* address) {
  if (self.bytes + more > max) return false;
  const auto self_on_pace = on_pace(self.answer);
  while (held + more > max) {
    // Of equals, the one that has held its bytes longest.
    auto furthest = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (&it->second == &self || it->second.bytes == 0) continue;
      if (address != nullptr && it->second.answer.address != *address) continue;
      if (furthest == kept_.end() ||
          on_pace(it->second.answer) < on_pace(furthest->second.answer) ||
          (on_pace(it->second.answer) == on_pace(furthest->second.answer) &&
           it->first < furthest->first)) {
        furthest = it;
      }
    }
    if (furthest == kept_.end() || on_pace(furthest->second.answer) >= self_on_pace) return false;
    held -= furthest->second.bytes;
    drop(furthest);
  }
  return true;
}

Clock::time_point UnsentAnswers::on_pace(const Answer& answer) const {
  return paced_deadline(answer.start, milliseconds(0), answer.sent, bytes_per_second_);
}

void UnsentAnswers::drop(std::unordered_map<uint64_t, Kept>::iterator kept) {
  auto& [connection, dropped] = *kept;
  uncount(dropped, dropped.bytes);
  dropped_.emplace(connection, dropped.answer.sock);
  to_close_.emplace_back(connection, dropped.answer.sock);
  kept_.erase(kept);
}

void UnsentAnswers::uncount(Kept& kept, size_t bytes) {
  kept.bytes -= bytes;
  bytes_ -= bytes;
  const auto address = by_address_.find(kept.answer.address);
  if (address != by_address_.end() && (address->second -= bytes) == 0) by_address_.erase(address);
}

void UnsentAnswers::taken(uint64_t connection, size_t bytes) {
  std::lock_guard lock(mutex_);
  const auto found = kept_.find(connection);
  if (found == kept_.end()) return;
  Kept& kept = found->second;
  const size_t counted = std::min(bytes, kept.bytes);
  uncount(kept, counted);
  kept.answer.sent += counted;
  if (kept.bytes == 0) kept_.erase(found);
}

bool UnsentAnswers::dropped(uint64_t connection) {
  std::lock_guard lock(mutex_);
  return dropped_.contains(connection);
}

std::vector<std::pair<uint64_t, int>> UnsentAnswers::take_dropped() {
  std::lock_guard lock(mutex_);
  return std::exchange(to_close_, {});
}

void UnsentAnswers::forget(uint64_t connection) {
  std::lock_guard lock(mutex_);
  dropped_.erase(connection);
  const auto found = kept_.find(connection);
  if (found == kept_.end()) return;
  uncount(found->second, found->second.bytes);
  kept_.erase(found);
}

BoundedServer::BoundedServer(ConnectionLimits limits) : limits_(limits) {
  set_payload_max_length(limits_.max_body_bytes);
  set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& response) { clamp_content_range(response); });
  new_task_queue = [this] {
    limits_.write_gap = to_milliseconds(write_timeout_sec_, write_timeout_usec_);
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
  AnswerStream stream(connection, limits_);
  const bool last = connection.close_after ||
                    connection.requests_served + 1 >= keep_alive_max_count_ ||
                    svr_sock_ == INVALID_SOCKET;
  bool closed = false;
  const bool served = process_request(stream, last, closed,
                                      [this](httplib::Request& request) { limit_ranges(request); });
  return served && !closed && !last && !stream.spent();
}

}  // namespace morv::backend

#include "backend/connection_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <array>
#include <cerrno>

namespace morv::backend {

namespace {

using std::chrono::milliseconds;

// What one wake-up reads of one connection at most, so a fast sender cannot starve the rest.
constexpr size_t kReadPerWake = 256 * 1024;
// A chunked body may carry this much framing beyond the largest body before it is handed on.
constexpr size_t kChunkFraming = 64 * 1024;
// Buffer room a connection keeps between its requests at most.
constexpr size_t kKeptBufferBytes = 16 * 1024;
// Timers are swept no more often than this: with many connections one is nearly always due.
constexpr milliseconds kTick{5};

// For the bytes of a request: told while any are waiting.
constexpr uint32_t kReadable = EPOLLIN | EPOLLRDHUP;
// For an answer's rest: told once each time the socket frees room. A socket may say it has room
// and still refuse bytes (under the system's memory pressure), so being told while it says so
// would try it again without end.
constexpr uint32_t kDrained = EPOLLOUT | EPOLLET;

void watch(int epoll, int sock, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = sock;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, sock, &event);
}

void send_now(int sock, std::string_view bytes) {
  ::send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

Connection::~Connection() {
  unsent_answers.forget(id);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

bool Connection::send_unsent() {
  const ssize_t sent = unsent.send(sock);
  if (sent < 0) return false;
  answer_sent += static_cast<uint64_t>(sent);
  return unsent_answers.hold({id, sock, address, answer_start, answer_sent}, unsent.held());
}

ConnectionLoop::ConnectionLoop(const ConnectionLimits& limits, Serve serve)
    : limits_(limits),
      serve_(std::move(serve)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      unsent_answers_(limits_, [this] { wake(); }),
      places_(limits_),
      workers_(limits.workers),
      thread_([this] { run(); }) {}

ConnectionLoop::~ConnectionLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  workers_.shutdown();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [sock, address] : added_) ::close(sock);
  }
  entries_.clear();
  ::close(wake_);
  ::close(epoll_);
}

void ConnectionLoop::add(int sock, std::string address) {
  if (!per_address_.add(address, limits_.max_connections_per_address)) {
    ::close(sock);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    added_.emplace_back(sock, std::move(address));
  }
  wake();
}

void ConnectionLoop::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const auto woken = ::write(wake_, &one, sizeof one);
}

void ConnectionLoop::run() {
  {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  }
  std::array<epoll_event, 256> events{};
  for (;;) {
    int timeout = -1;
    if (next_due_ != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<milliseconds>(next_due_ - Clock::now());
      timeout = static_cast<int>(std::clamp(left, kTick, milliseconds(60000)).count());
    }
    const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    const auto now = Clock::now();
    for (int i = 0; i < ready; ++i) {
      const int fd = events[static_cast<size_t>(i)].data.fd;
      if (fd == wake_) {
        uint64_t count = 0;
        [[maybe_unused]] const auto drained = ::read(wake_, &count, sizeof count);
        continue;
      }
      const auto found = entries_.find(fd);
      if (found == entries_.end() || found->second->phase == Phase::serving) continue;
      if (found->second->phase == Phase::writing) {
        on_writable(*found->second, now);
      } else {
        on_readable(*found->second, now);
      }
    }
    close_dropped();
    take_new_and_answered();
    if (const auto swept_at = Clock::now();
        swept_at >= next_due_ && swept_at >= last_sweep_ + kTick) {
      last_sweep_ = swept_at;
      sweep(swept_at);
    }
  }
}

void ConnectionLoop::take_new_and_answered() {
  std::vector<std::pair<int, std::string>> added;
  std::vector<int> answered;
  {
    std::lock_guard lock(mutex_);
    added.swap(added_);
    answered.swap(answered_);
  }
  const auto now = Clock::now();
  for (int sock : answered) {
    const auto found = entries_.find(sock);
    if (found != entries_.end()) on_answered(*found->second, now);
  }
  for (auto& [sock, address] : added) admit(sock, std::move(address), now);
}

// An answer dropped while its worker still writes it is closed once the worker is done.
void ConnectionLoop::close_dropped() {
  for (const auto& [id, sock] : unsent_answers_.take_dropped()) {
    const auto found = entries_.find(sock);
    if (found != entries_.end() && found->second->connection.id == id &&
        found->second->phase != Phase::serving) {
      close(*found->second);
    }
  }
}

void ConnectionLoop::admit(int sock, std::string address, Clock::time_point now) {
  if (entries_.size() >= limits_.max_connections) {
    // The connection that has waited longest for its next request makes room.
    Entry* idlest = nullptr;
    for (auto& [fd, entry] : entries_) {
      if (entry->phase == Phase::idle && entry->connection.buffer.empty() &&
          (idlest == nullptr || entry->idle_until < idlest->idle_until)) {
        idlest = entry.get();
      }
    }
    if (idlest == nullptr) {
      per_address_.remove(address);
      ::close(sock);
      return;
    }
    close(*idlest);
  }
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &limits_.send_buffer_bytes,
               sizeof limits_.send_buffer_bytes);
  auto& entry = *entries_
                     .emplace(sock, std::make_unique<Entry>(sock, std::move(address),
                                                            next_connection_id_++, unsent_answers_))
                     .first->second;
  watch(epoll_, sock, kReadable);
  start_waiting(entry, now);
}

void ConnectionLoop::start_waiting(Entry& entry, Clock::time_point now) {
  entry.phase = Phase::idle;
  entry.idle_until = now + limits_.idle_time;
  entry.deadline = now + limits_.head_time;
  entry.head_scan = {};
  entry.head_bytes = 0;
  entry.connection.request_start = 0;
  entry.head = {};
  entry.chunked = {};
  due_by(entry.idle_until);
  // A request that came right behind the last one is read on at once; its bytes count already.
  if (!entry.connection.buffer.empty() && advance(entry, now) == Progress::whole) hand_on(entry);
}

void ConnectionLoop::on_readable(Entry& entry, Clock::time_point now) {
  std::string& buffer = entry.connection.buffer;
  size_t received_now = 0;
  bool ended = false;
  while (received_now < kReadPerWake) {
    std::array<char, 16 * 1024> chunk;
    const ssize_t received = ::recv(entry.connection.sock, chunk.data(), chunk.size(), 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (received <= 0) {
      ended = true;
      break;
    }
    buffer.append(chunk.data(), static_cast<size_t>(received));
    received_now += static_cast<size_t>(received);
  }
  // The client has closed its end: a request that came whole is still answered, and then the
  // connection closes; anything else closes now.
  if (ended) entry.connection.close_after = true;
  if (received_now > 0) {
    entry.last_read = now;
    if (entry.phase == Phase::body) entry.window_bytes += received_now;
    const Progress progress = advance(entry, now);
    if (progress == Progress::gone) return;
    // Counted once read on, so that a request cut off for them after its head is told why; a
    // request counts until it has been answered, the one that came whole at once too.
    if (!charge(entry, received_now)) return cut(entry, Refusal::busy);
    if (progress == Progress::whole) hand_on(entry);
  }
  if (ended && entry.phase != Phase::serving) close(entry);
}

ConnectionLoop::Progress ConnectionLoop::advance(Entry& entry, Clock::time_point now) {
  std::string& buffer = entry.connection.buffer;
  if (entry.phase == Phase::idle) {
    entry.phase = Phase::head;
    entry.last_read = now;
    entry.progress_since = now;
  }
  if (entry.phase == Phase::head) {
    const auto end = find_head_end(buffer, entry.head_scan);
    if (!end && buffer.size() > limits_.max_head_bytes) {
      close(entry);
      return Progress::gone;
    }
    if (!end) {
      wait_for_rest(entry, now, buffer.size());
      return Progress::coming;
    }
    if (*end > limits_.max_head_bytes) {
      close(entry);
      return Progress::gone;
    }
    entry.head_bytes = *end;
    entry.connection.request_start = entry.head_scan.start;
    const size_t start = entry.head_scan.start;
    const auto head = read_head(std::string_view(buffer).substr(start, *end - start));
    if (!head) {
      cut(entry, Refusal::malformed);
      return Progress::gone;
    }
    entry.head = *head;
    if (!start_body(entry, now)) return Progress::gone;
  }
  const std::string_view body = std::string_view(buffer).substr(entry.head_bytes);
  if (entry.head.body == RequestHead::Body::length) {
    if (body.size() < entry.head.length) {
      wait_for_rest(entry, now, body.size());
      return Progress::coming;
    }
    entry.connection.request_end = entry.head_bytes + static_cast<size_t>(entry.head.length);
  } else if (entry.head.body == RequestHead::Body::chunked) {
    const auto state = entry.chunked.scan(body);
    if (state == ChunkedBody::State::coming &&
        entry.chunked.data_bytes() <= limits_.max_body_bytes &&
        body.size() <= 2 * limits_.max_body_bytes + kChunkFraming) {
      wait_for_rest(entry, now, body.size());
      return Progress::coming;
    }
    if (state == ChunkedBody::State::malformed) {
      cut(entry, Refusal::malformed);
      return Progress::gone;
    }
    if (state == ChunkedBody::State::whole) {
      entry.connection.request_end = entry.head_bytes + entry.chunked.end();
    } else {
      // Too large: the library refuses what it is given, and the connection ends.
      entry.connection.request_end = buffer.size();
      entry.connection.close_after = true;
    }
  } else {
    entry.connection.request_end = entry.head_bytes;
  }
  return Progress::whole;
}

bool ConnectionLoop::start_body(Entry& entry, Clock::time_point now) {
  std::string& buffer = entry.connection.buffer;
  RequestHead& head = entry.head;
  // The client waits for leave to send its body only when it asked; the loop gives it, so the
  // library must not give it again.
  if (head.expect_continue) {
    const auto [first, last] = *head.expect_continue;
    buffer.erase(entry.connection.request_start + first, last - first);
    entry.head_bytes -= last - first;
    head.expect_continue.reset();
    const bool read_on =
        head.body == RequestHead::Body::chunked ||
        (head.body == RequestHead::Body::length && head.length <= limits_.max_body_bytes &&
         buffer.size() - entry.head_bytes < head.length);
    if (read_on) send_now(entry.connection.sock, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  if (head.body == RequestHead::Body::length && head.length > limits_.max_body_bytes) {
    // Refused by the library on the head alone.
    head.body = RequestHead::Body::none;
    entry.connection.close_after = true;
  }
  if (head.body == RequestHead::Body::none) return true;
  entry.phase = Phase::body;
  // A chunked body may be as large as any allowed body.
  const uint64_t bytes = head.body == RequestHead::Body::length
                             ? head.length
                             : static_cast<uint64_t>(limits_.max_body_bytes);
  entry.deadline =
      paced_deadline(now, limits_.body_base_time, bytes, limits_.body_bytes_per_second);
  // The first window is twice as long: a client may start its body late.
  entry.window_end = now + 2 * limits_.body_window;
  entry.window_bytes = buffer.size() - entry.head_bytes;
  entry.progress_since = now;
  due_by(std::min(entry.deadline, entry.window_end));
  return true;
}

void ConnectionLoop::hand_on(Entry& entry) {
  give_up_place(entry);
  entry.phase = Phase::serving;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.connection.sock, nullptr);
  Entry* const served = &entry;
  workers_.enqueue([this, served] {
    served->kept = serve_(served->connection);
    {
      std::lock_guard lock(mutex_);
      answered_.push_back(served->connection.sock);
    }
    wake();
  });
}

void ConnectionLoop::on_answered(Entry& entry, Clock::time_point now) {
  Connection& connection = entry.connection;
  uncharge(entry);
  entry.kept = entry.kept && !connection.close_after;
  if (unsent_answers_.dropped(connection.id) || (!entry.kept && connection.all_sent())) {
    return close(entry);
  }
  connection.buffer.erase(0, connection.request_end);
  // A kept connection does not keep the room its last large request took.
  if (connection.buffer.capacity() > kKeptBufferBytes) connection.buffer.shrink_to_fit();
  connection.request_start = connection.request_end = 0;
  ++connection.requests_served;
  if (entry.kept && !charge(entry, connection.buffer.size())) return close(entry);
  if (connection.all_sent()) return read_next(entry, now);
  // The rest of the answer goes out as the client takes it; requests behind it wait.
  entry.phase = Phase::writing;
  entry.last_written = now;
  watch(epoll_, connection.sock, kDrained);
  due_by(std::min(connection.answer_deadline, now + limits_.write_gap));
}

void ConnectionLoop::on_writable(Entry& entry, Clock::time_point now) {
  Connection& connection = entry.connection;
  const uint64_t before = connection.answer_sent;
  if (!connection.send_unsent()) return close(entry);
  if (connection.answer_sent != before || connection.all_sent()) entry.last_written = now;
  if (!connection.all_sent()) return;
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.sock, nullptr);
  read_next(entry, now);
}

void ConnectionLoop::read_next(Entry& entry, Clock::time_point now) {
  if (!entry.kept) return close(entry);
  watch(epoll_, entry.connection.sock, kReadable);
  start_waiting(entry, now);
}

bool ConnectionLoop::check_timers(Entry& entry, Clock::time_point now) {
  if (entry.phase == Phase::serving) return true;
  if (entry.phase == Phase::writing) {
    // An answer not taken in its time is cut short: the client sees a short body.
    const auto gap_end = entry.last_written + limits_.write_gap;
    if (now >= entry.connection.answer_deadline || now >= gap_end) {
      close(entry);
      return false;
    }
    due_by(std::min(entry.connection.answer_deadline, gap_end));
    return true;
  }
  if (entry.phase == Phase::idle) {
    if (now >= entry.idle_until) {
      close(entry);
      return false;
    }
    due_by(entry.idle_until);
    return true;
  }
  if (now >= entry.deadline || now - entry.last_read >= limits_.read_gap) {
    cut(entry, Refusal::too_slow);
    return false;
  }
  if (!entry.place && now >= entry.placeless_until && !take_place(entry, now)) {
    cut(entry, Refusal::busy);
    return false;
  }
  auto next = std::min(entry.deadline, entry.last_read + limits_.read_gap);
  if (!entry.place) next = std::min(next, entry.placeless_until);
  if (entry.phase == Phase::body && limits_.body_bytes_per_window > 0) {
    if (now >= entry.window_end) {
      if (entry.window_bytes < limits_.body_bytes_per_window) {
        cut(entry, Refusal::too_slow);
        return false;
      }
      entry.window_end = now + limits_.body_window;
      entry.window_bytes = 0;
    }
    next = std::min(next, entry.window_end);
  }
  due_by(next);
  return true;
}

void ConnectionLoop::sweep(Clock::time_point now) {
  next_due_ = Clock::time_point::max();
  std::vector<int> socks;
  socks.reserve(entries_.size());
  for (const auto& [sock, entry] : entries_) socks.push_back(sock);
  for (int sock : socks) {
    // An earlier entry may have taken this one's place and closed it.
    const auto found = entries_.find(sock);
    if (found != entries_.end()) check_timers(*found->second, now);
  }
}

bool ConnectionLoop::take_place(Entry& entry, Clock::time_point now) {
  const size_t so_far = entry.connection.buffer.size() - entry.head_bytes;
  auto taken =
      places_.take({entry.connection.address, entry.connection.sock, entry.progress_since, so_far});
  if (!taken) {
    // Without a place a request must come whole at once; it is tried for one again when that
    // short wait is over.
    entry.placeless_until = now + limits_.placeless_wait;
    due_by(entry.placeless_until);
    return false;
  }
  entry.place = taken->id;
  if (taken->displaced) {
    const auto found = entries_.find(*taken->displaced);
    if (found != entries_.end()) {
      found->second->place.reset();
      cut(*found->second, Refusal::busy);
    }
  }
  return true;
}

void ConnectionLoop::wait_for_rest(Entry& entry, Clock::time_point now, size_t so_far) {
  // A request that came whole at once never needed a place; one still coming takes one once.
  if (!entry.place && entry.placeless_until == Clock::time_point{}) take_place(entry, now);
  if (entry.place) places_.progress(*entry.place, entry.progress_since, so_far);
}

void ConnectionLoop::give_up_place(Entry& entry) {
  if (entry.place) places_.give_up(*entry.place);
  entry.place.reset();
  entry.placeless_until = {};
}

bool ConnectionLoop::charge(Entry& entry, size_t more) {
  while (waiting_bytes_ + more > limits_.max_waiting_bytes) {
    Entry* most = nullptr;
    for (auto& [sock, other] : entries_) {
      if (other.get() != &entry && other->phase != Phase::serving &&
          (most == nullptr || other->charged > most->charged)) {
        most = other.get();
      }
    }
    if (most == nullptr || most->charged <= entry.charged + more) return false;
    cut(*most, Refusal::busy);
  }
  waiting_bytes_ += more;
  entry.charged += more;
  return true;
}

void ConnectionLoop::uncharge(Entry& entry) {
  waiting_bytes_ -= entry.charged;
  entry.charged = 0;
}

void ConnectionLoop::cut(Entry& entry, Refusal why) {
  static constexpr std::string_view kTooSlow =
      "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nConnection: close\r\n"
      "Content-Length: 0\r\n\r\n";
  static constexpr std::string_view kMalformed =
      "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  // A request cut off before its head has come whole is closed unanswered, and so is a
  // connection whose answer is still going out: a refusal would land inside that answer.
  const bool reading = entry.phase == Phase::head || entry.phase == Phase::body;
  if (reading && entry.head_bytes > 0) {
    send_now(entry.connection.sock, why == Refusal::too_slow ? kTooSlow
                                    : why == Refusal::busy   ? kBusy
                                                             : kMalformed);
  }
  close(entry);
}

void ConnectionLoop::close(Entry& entry) {
  give_up_place(entry);
  uncharge(entry);
  per_address_.remove(entry.connection.address);
  entries_.erase(entry.connection.sock);
}

void ConnectionLoop::due_by(Clock::time_point when) {
  next_due_ = std::min(next_due_, when);
}

}  // namespace morv::backend

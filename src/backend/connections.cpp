#include "backend/connections.h"

#include "backend/connection_loop.h"
#include "support/content_types.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// A large file of a mount that a request asks for: found when the request's head was read, its
// range taken out of the request, then opened once the request may be answered with it, with the
// part of it that answers: the whole (200), one range of it (206) or none (416).
struct LargeFile {
  std::string path;
  std::optional<httplib::Range> range;
  const httplib::Headers* headers = nullptr;  // its mount's
  int fd = -1;
  int status = 200;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t total = 0;
};

// The request the loop has read whole, read from the connection's buffer (nothing beyond it),
// and its answer written: what the socket takes at once is sent, and the rest kept on the
// connection for the loop to send as the socket drains, so no worker waits for a client. The
// answer's body is taken over from the library's answer before the library writes its head, so
// the library writes only that. The stream is spent, writing nothing more and dropping what it
// kept, once the client has closed its end, the answer's deadline has passed, or its bytes were
// dropped to make room for others'.
class AnswerStream final : public httplib::Stream {
 public:
  AnswerStream(Connection& connection, const ConnectionLimits& limits)
      : connection_(connection), limits_(limits), read_at_(connection.request_start) {}

  bool spent() const { return spent_; }

  ~AnswerStream() override {
    if (large_file_.fd >= 0) ::close(large_file_.fd);
  }
  AnswerStream(const AnswerStream&) = delete;
  AnswerStream& operator=(const AnswerStream&) = delete;

  // The library has read the request's head, and calls its handlers with `request`.
  void head_read(const httplib::Request& request) { request_ = &request; }
  const httplib::Request* request() const { return request_; }

  // The large file of a mount that the request asks for; once opened, the stream closes it
  // unless its part is taken as the answer's body.
  void asks_for(LargeFile file) { large_file_ = std::move(file); }
  LargeFile* large_file() { return large_file_.path.empty() ? nullptr : &large_file_; }
  void take_large_file() {
    take_file(std::exchange(large_file_.fd, -1), large_file_.offset, large_file_.length);
  }

  void take_body(std::string body) {
    begin(body.size());
    connection_.unsent.take_body(std::move(body));
  }
  void take_file(int fd, uint64_t offset, uint64_t length) {
    begin(length);
    connection_.unsent.take_file(fd, offset, length);
  }
  // Whether a body was taken that no head was written before: the answer cannot go out.
  bool headless() const { return answer_bytes_ > 0 && written_ == 0; }

  bool is_readable() const override { return read_at_ < connection_.request_end; }

  bool is_writable() const override { return writable(); }

  ssize_t read(char* ptr, size_t size) override {
    const size_t count = std::min(size, connection_.request_end - read_at_);
    std::memcpy(ptr, connection_.buffer.data() + read_at_, count);
    read_at_ += count;
    return static_cast<ssize_t>(count);
  }

  // Takes every byte, or none when spent.
  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (!writable()) return -1;
    begin(size);
    written_ += size;
    connection_.unsent.append(std::string_view(ptr, size));
    if (!connection_.send_unsent()) {
      spend();
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getpeername, connection_.sock, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(::getsockname, connection_.sock, ip, port);
  }
  socket_t socket() const override { return connection_.sock; }

  // Drops what the connection kept; the loop then closes it.
  void spend() const {
    spent_ = true;
    connection_.unsent_answers.forget(connection_.id);
    connection_.unsent.clear();
  }

 private:
  // The answer's deadline grows with every byte of it, so the whole answer has to go out within
  // the base time plus its length at the slow rate.
  void begin(uint64_t bytes) {
    if (!answering_) {
      answering_ = true;
      connection_.answer_start = Clock::now();
      connection_.answer_sent = 0;
    }
    answer_bytes_ += bytes;
    connection_.answer_deadline = paced_deadline(connection_.answer_start, limits_.answer_base_time,
                                                 answer_bytes_, limits_.answer_bytes_per_second);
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
  size_t read_at_;
  mutable bool spent_ = false;
  const httplib::Request* request_ = nullptr;
  LargeFile large_file_;
  bool answering_ = false;
  uint64_t answer_bytes_ = 0;
  uint64_t written_ = 0;
};

Clock::time_point paced_deadline(Clock::time_point start, milliseconds base, uint64_t bytes,
                                 size_t bytes_per_second) {
  // Bounded so that no length can overflow the arithmetic.
  const uint64_t counted = std::min<uint64_t>(bytes, uint64_t{1} << 36);
  return start + base + milliseconds(counted * 1000 / std::max<size_t>(bytes_per_second, 1));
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

bool UnsentAnswers::hold(const Answer& answer, size_t held) {
  bool woken = false;
  bool kept = true;
  {
    std::lock_guard lock(mutex_);
    if (dropped_.contains(answer.connection)) return false;
    auto found = kept_.find(answer.connection);
    if (found == kept_.end()) {
      if (held == 0) return true;
      found = kept_.emplace(answer.connection, Kept{answer, 0}).first;
    }
    Kept& self = found->second;
    self.answer = answer;
    if (held <= self.bytes) {
      uncount(self, self.bytes - held);
      if (self.bytes == 0) kept_.erase(found);
      return true;
    }
    const size_t more = held - self.bytes;
    const size_t before = to_close_.size();
    const auto address = by_address_.find(answer.address);
    const size_t held_by_address = address == by_address_.end() ? 0 : address->second;
    kept = make_room(self, more, held_by_address, max_bytes_per_address_, &answer.address) &&
           make_room(self, more, bytes_, max_bytes_, nullptr);
    woken = to_close_.size() > before;
    if (kept) {
      count(self, more);
    } else {
      drop(found);
    }
  }
  if (woken) wake_loop_();
  return kept;
}

bool UnsentAnswers::make_room(const Kept& self, size_t more, size_t held, size_t max,
                              const std::string* address) {
  const auto now = Clock::now();
  while (held + more > max) {
    // Of equals, the one that has held its bytes longest.
    auto furthest = kept_.end();
    Clock::time_point furthest_due{};
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      const Kept& kept = it->second;
      if (kept.bytes == 0 && &kept != &self) continue;
      if (address != nullptr && kept.answer.address != *address) continue;
      const auto due = on_pace(kept.answer);
      if (due >= now) continue;
      if (furthest == kept_.end() || due < furthest_due ||
          (due == furthest_due && it->first < furthest->first)) {
        furthest = it;
        furthest_due = due;
      }
    }
    // Every answer that holds bytes here keeps up: none gives way for these.
    if (furthest == kept_.end()) return true;
    if (&furthest->second == &self) return false;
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

void UnsentAnswers::count(Kept& kept, size_t bytes) {
  kept.bytes += bytes;
  by_address_[kept.answer.address] += bytes;
  bytes_ += bytes;
}

void UnsentAnswers::uncount(Kept& kept, size_t bytes) {
  kept.bytes -= bytes;
  bytes_ -= bytes;
  const auto address = by_address_.find(kept.answer.address);
  if (address != by_address_.end() && (address->second -= bytes) == 0) by_address_.erase(address);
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
  // As the library's own file handler, a mount's large file is answered before any route.
  httplib::Server::set_pre_routing_handler([this](const httplib::Request& request,
                                                  httplib::Response& response) {
    if (before_routing_ && before_routing_(request, response) == HandlerResponse::Handled) {
      return HandlerResponse::Handled;
    }
    AnswerStream* stream = answering(request);
    return stream != nullptr && answer_large_file(*stream, response) ? HandlerResponse::Handled
                                                                     : HandlerResponse::Unhandled;
  });
  for (const ContentType& type : content_types()) {
    set_file_extension_and_mimetype_mapping(std::string(type.extension.substr(1)),
                                            std::string(type.type));
  }
  set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    clamp_content_range(response);
    AnswerStream* stream = answering(request);
    if (stream == nullptr) {
      // The library answers a head it could not read (400, 414, 416) and would read on after
      // it: where it thinks the next request starts, a proxy before it may not.
      response.headers.erase("Keep-Alive");
      response.headers.erase("Connection");
      response.set_header("Connection", "close");
      return;
    }
    if (request.method != "HEAD") take_body(*stream, response);
  });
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

bool BoundedServer::set_mount_point(const std::string& mount_point, const std::string& dir,
                                    httplib::Headers headers) {
  if (!httplib::Server::set_mount_point(mount_point, dir, headers)) return false;
  mounts_.push_back({mount_point.empty() ? "/" : mount_point, dir, std::move(headers)});
  return true;
}

// As the library looks for it: the first mount whose point starts the path and whose folder
// holds a regular file there. A path with a ".." in it is left to the library alone.
std::optional<BoundedServer::ServedFile> BoundedServer::served_file(const std::string& path) const {
  for (const Mount& mount : mounts_) {
    if (path.compare(0, mount.point.size(), mount.point) != 0) continue;
    const std::string sub_path = "/" + path.substr(mount.point.size());
    if (sub_path.find("..") != std::string::npos) return std::nullopt;
    std::string file = mount.dir + sub_path;
    if (file.back() == '/') file += "index.html";
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      return ServedFile{std::move(file), static_cast<uint64_t>(status.st_size), &mount};
    }
  }
  return std::nullopt;
}

// The library's file handler reads a file whole, and compresses it whole when the client asks,
// so a large one is answered before the handler would see it (answer_large_file), and its range
// is taken out of the request here, where the library would otherwise apply it to the answer.
void BoundedServer::find_large_file(httplib::Request& request, AnswerStream& stream) const {
  if (request.method != "GET" && request.method != "HEAD") return;
  auto file = served_file(request.path);
  if (!file || file->bytes <= kHeldFileBytes) return;
  LargeFile large{std::move(file->path), std::nullopt, &file->mount->headers};
  if (request.ranges.size() == 1) large.range = request.ranges.front();
  request.ranges.clear();
  request.headers.erase("Range");
  stream.asks_for(std::move(large));
}

// The file is opened only now, after the service's own checks of the path, and the answer is
// that file's bytes however the path is renamed or replaced while they are sent.
bool BoundedServer::answer_large_file(AnswerStream& stream, httplib::Response& response) {
  LargeFile* large = stream.large_file();
  if (large == nullptr) return false;
  // Without waiting, should the file have become a pipe since.
  large->fd = ::open(large->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status {};
  if (large->fd < 0 || ::fstat(large->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    response.status = 404;
    return true;
  }
  large->total = static_cast<uint64_t>(status.st_size);
  large->length = large->total;
  if (large->range) {
    // As the library reads a range: -1 where a number was left out, never a first after a last.
    const auto [first, last] = *large->range;
    if (first < 0) {  // the last `last` bytes
      large->length =
          std::min<uint64_t>(static_cast<uint64_t>(std::max<ssize_t>(last, 0)), large->total);
      large->offset = large->total - large->length;
    } else {
      large->offset = static_cast<uint64_t>(first);
      const uint64_t end =
          last < 0 ? large->total : std::min<uint64_t>(last + uint64_t{1}, large->total);
      large->length = large->offset < end ? end - large->offset : 0;
    }
    large->status = large->length > 0 ? 206 : 416;
  }
  for (const auto& [name, value] : *large->headers) response.set_header(name, value);
  const std::string total = std::to_string(large->total);
  response.status = large->status;
  if (large->status == 416) {
    response.set_header("Content-Range", "bytes */" + total);
    return true;
  }
  if (large->status == 206) {
    response.set_header("Content-Range", "bytes " + std::to_string(large->offset) + "-" +
                                             std::to_string(large->offset + large->length - 1) +
                                             "/" + total);
  }
  const std::string type(content_type_for(large->path));
  // Emptied since it was found: the library names no length for an empty provider.
  if (large->length == 0) {
    response.set_content(std::string(), type);
    return true;
  }
  // Names the length for the library's head; the stream sends the bytes from the file itself.
  response.set_content_provider(large->length, type,
                                [](size_t, size_t, httplib::DataSink&) { return false; });
  return true;
}

// A large file's part is sent from the file in place of the provider that named its length;
// any other body is taken over whole, moved, not copied.
void BoundedServer::take_body(AnswerStream& stream, httplib::Response& response) {
  if (response.content_provider_ && stream.large_file() != nullptr &&
      stream.large_file()->fd >= 0) {
    stream.take_large_file();
    response.content_provider_ = nullptr;
    return;
  }
  if (response.body.empty()) return;
  stream.take_body(std::move(response.body));
  response.body.clear();
}

AnswerStream* BoundedServer::answering(const httplib::Request& request) {
  std::lock_guard lock(answering_mutex_);
  const auto found = answering_.find(&request);
  return found == answering_.end() ? nullptr : found->second;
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
  const bool served =
      process_request(stream, last, closed, [this, &stream](httplib::Request& request) {
        limit_ranges(request);
        find_large_file(request, stream);
        stream.head_read(request);
        std::lock_guard lock(answering_mutex_);
        answering_.emplace(&request, &stream);
      });
  if (stream.request() != nullptr) {
    std::lock_guard lock(answering_mutex_);
    answering_.erase(stream.request());
  }
  if (stream.headless()) stream.spend();
  // A request whose head the library could not read ends the connection (see the post-routing
  // handler).
  return served && !closed && !last && !stream.spent() && stream.request() != nullptr;
}

}  // namespace morv::backend

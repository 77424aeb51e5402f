// The pieces that keep connections while their requests come: where a request's bytes end, and
// the loop that hands a request on only once it has come whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/connection_loop.h"
#include "backend/request_framing.h"

namespace morv::backend {
namespace {

using std::chrono::milliseconds;

TEST(RequestFraming, AHeadEndsAtItsBlankLineAndSaysHowItsBodyIsFramed) {
  using Body = RequestHead::Body;
  const struct {
    const char* what;
    std::string bytes;
    std::optional<size_t> head_end;
    Body body;
    uint64_t length;
    bool expects_continue;
  } cases[] = {
      {"no body", "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET", 27, Body::none, 0, false},
      {"still coming", "GET / HTTP/1.1\r\nHost: a\r\n\r", std::nullopt, Body::none, 0, false},
      {"bare line ends", "GET / HTTP/1.1\nHost: a\n\n", 24, Body::none, 0, false},
      {"a length, any case, spaced", "POST / HTTP/1.1\r\ncontent-LENGTH:  12 \r\n\r\n", 41,
       Body::length, 12, false},
      {"only the first length", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n",
       57, Body::length, 3, false},
      {"a zero length", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 38, Body::none, 0, false},
      {"chunked over a length",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: Chunked\r\n\r\n", 66,
       Body::chunked, 5, false},
      {"another encoding keeps the length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\n", 63, Body::length,
       5, false},
      {"asks leave to send", "PUT / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
       59, Body::length, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fed a byte at a time, the end is found where it is found at once.
    size_t scanned = 0;
    std::optional<size_t> end;
    for (size_t n = 1; n <= c.bytes.size() && !end; ++n) {
      end = find_head_end(std::string_view(c.bytes).substr(0, n), scanned);
    }
    EXPECT_EQ(end, c.head_end);
    if (!end) continue;
    const std::string_view head = std::string_view(c.bytes).substr(0, *end);
    const RequestHead read = read_head(head);
    EXPECT_EQ(read.body, c.body);
    EXPECT_EQ(read.length, c.body == Body::none ? 0 : c.length);
    ASSERT_EQ(read.expect_continue.has_value(), c.expects_continue);
    if (read.expect_continue) {
      const auto [first, last] = *read.expect_continue;
      EXPECT_EQ(head.substr(first, last - first), "Expect: 100-continue\r\n");
    }
  }
}

TEST(RequestFraming, AChunkedBodyEndsAfterItsLastChunkAndTrailers) {
  using State = ChunkedBody::State;
  const struct {
    const char* what;
    std::string body;
    State state;
    size_t end;
    uint64_t data_bytes;
  } cases[] = {
      {"two chunks", "4\r\nwiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\nGET", State::whole, 30, 9},
      {"with a trailer", "A\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", State::whole, 28, 10},
      {"before the last chunk", "4\r\nwiki\r\n", State::coming, 0, 4},
      {"inside a chunk", "ff\r\nabc", State::coming, 0, 255},
      {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", State::malformed, 0, 2},
      {"no size", "\r\n", State::malformed, 0, 0},
      {"a size too long to add", "1000000000000000\r\n", State::malformed, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fed a byte at a time, the scan ends as it does on the whole body.
    ChunkedBody chunked;
    State state = State::coming;
    for (size_t n = 1; n <= c.body.size() && state == State::coming; ++n) {
      state = chunked.scan(std::string_view(c.body).substr(0, n));
    }
    EXPECT_EQ(state, c.state);
    if (state == State::whole) {
      EXPECT_EQ(chunked.end(), c.end);
    }
    EXPECT_EQ(chunked.data_bytes(), c.data_bytes);
  }
}

// A loop whose worker notes each request it is handed; the test holds the client ends.
class Loop {
 public:
  explicit Loop(ConnectionLimits limits)
      : loop_(with_few_workers(limits), [this](Connection& connection) {
          std::lock_guard lock(mutex_);
          served_.push_back(connection.buffer.substr(0, connection.request_end));
          changed_.notify_all();
          return true;
        }) {}
  ~Loop() {
    for (int fd : clients_) ::close(fd);
  }

  // A connection from `address`; the client's end.
  int connect(const std::string& address) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    clients_.push_back(ends[0]);
    loop_.add(ends[1], address);
    return ends[0];
  }

  // The requests handed on, once there are `count` of them or `limit` has passed.
  std::vector<std::string> served(size_t count, milliseconds limit = milliseconds(2000)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return served_.size() >= count; });
    return served_;
  }

 private:
  static ConnectionLimits with_few_workers(ConnectionLimits limits) {
    limits.workers = 2;
    return limits;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> served_;
  std::vector<int> clients_;
  ConnectionLoop loop_;  // last: its workers use the members above
};

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the loop has sent on `fd` within `limit`, and whether it has closed it.
std::pair<std::string, bool> received(int fd, milliseconds limit) {
  std::string text;
  pollfd readable{fd, POLLIN, 0};
  while (::poll(&readable, 1, static_cast<int>(limit.count())) == 1) {
    char chunk[256];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return {text, true};
    text.append(chunk, static_cast<size_t>(n));
  }
  return {text, false};
}

TEST(ConnectionLoop, HandsOnARequestOnlyOnceItHasComeWholeAndThenTheNextOnTheSameConnection) {
  Loop loop({});
  const int client = loop.connect("127.0.0.1");
  const std::string head = "POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  send_text(client, head + "01234");
  EXPECT_TRUE(loop.served(1, milliseconds(200)).empty());
  send_text(client, "56789");
  // Two more at once, the second in chunks, the bytes after them kept for later.
  const std::string chunked =
      "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  send_text(client, "GET /b HTTP/1.1\r\n\r\n" + chunked + "GET /d HT");
  const std::vector<std::string> expected = {head + "0123456789", "GET /b HTTP/1.1\r\n\r\n",
                                             chunked};
  EXPECT_EQ(loop.served(3), expected);
  EXPECT_EQ(loop.served(4, milliseconds(200)).size(), 3u);
}

TEST(ConnectionLoop, GivesLeaveToSendABodyItselfAndTheWorkerSeesNoSuchAsk) {
  Loop loop({});
  const int client = loop.connect("127.0.0.1");
  send_text(client, "PUT /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(received(client, milliseconds(500)).first, "HTTP/1.1 100 Continue\r\n\r\n");
  send_text(client, "ok");
  EXPECT_EQ(loop.served(1),
            std::vector<std::string>{"PUT /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"});
}

TEST(ConnectionLoop, CutsOffSlowRequestsAndClosesTheIdlestConnectionWhenConnectionsRunOut) {
  ConnectionLimits limits;
  limits.max_connections = 3;
  limits.idle_time = milliseconds(5000);
  limits.body_window = milliseconds(100);
  limits.body_bytes_per_window = 100;
  Loop loop(limits);
  const int idlest = loop.connect("127.0.0.1");
  const int slow = loop.connect("127.0.0.2");
  send_text(slow, "POST /a HTTP/1.1\r\nContent-Length: 1000\r\n\r\nx");
  std::this_thread::sleep_for(milliseconds(50));
  const int idle = loop.connect("127.0.0.3");
  // A fourth takes the place of the one that has waited longest for a request.
  const int newcomer = loop.connect("127.0.0.4");
  EXPECT_EQ(received(idlest, milliseconds(500)), std::pair(std::string(), true));
  // The body that keeps below the floor is cut off after two windows, and told why.
  const auto [refusal, closed] = received(slow, milliseconds(1000));
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 408 ")) << refusal;
  EXPECT_TRUE(closed);
  EXPECT_EQ(received(idle, milliseconds(0)), std::pair(std::string(), false));
  send_text(newcomer, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(loop.served(1).size(), 1u);
}

TEST(BoundedServer, AnswersMoreClientsThatDoNotReadThanItHasWorkersAndStopsWhileTheyWait) {
  ConnectionLimits limits;
  limits.workers = 2;
  limits.send_buffer_bytes = 4096;
  BoundedServer server(limits);
  server.Get("/large", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(size_t{2} << 20, 'x'), "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listening([&] { server.listen_after_bind(); });
  // More clients than workers, each taking a little of its answer and then nothing.
  const sockaddr_in server_address{
      AF_INET, htons(static_cast<uint16_t>(port)), {htonl(INADDR_LOOPBACK)}, {}};
  constexpr int kReceiveBuffer = 1024;
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    ASSERT_EQ(
        ::connect(fd, reinterpret_cast<const sockaddr*>(&server_address), sizeof server_address),
        0);
    clients.push_back(fd);
    send_text(fd, "GET /large HTTP/1.1\r\n\r\n");
  }
  for (int fd : clients) {
    pollfd readable{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 2000), 1);
    char start[13];
    ASSERT_EQ(::recv(fd, start, sizeof start, MSG_WAITALL), 13);
    EXPECT_EQ(std::string(start, sizeof start), "HTTP/1.1 200 ");
  }
  server.stop();
  listening.join();
  for (int fd : clients) ::close(fd);
}

}  // namespace
}  // namespace morv::backend

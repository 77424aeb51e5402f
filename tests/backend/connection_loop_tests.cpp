// The pieces that keep connections while their requests come: where a request's bytes end, and
// the loop that hands a request on only once it has come whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
    size_t start;              // of the request line
    std::optional<Body> body;  // none: malformed
    uint64_t length;
    bool expects_continue;
  } cases[] = {
      {"no body", "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET", 27, 0, Body::none, 0, false},
      {"still coming", "GET / HTTP/1.1\r\nHost: a\r\n\r", std::nullopt, 0, Body::none, 0, false},
      {"empty lines before it", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22, 4, Body::none, 0, false},
      {"only empty lines yet", "\r\n\r\n\r", std::nullopt, 4, Body::none, 0, false},
      // Bare line ends still end a head, so that it is refused at once instead of timing out.
      {"bare line ends", "GET / HTTP/1.1\nHost: a\n\n", 24, 0, std::nullopt, 0, false},
      {"a bare empty line before it", "\nGET / HTTP/1.1\r\n\r\n", 1, 0, std::nullopt, 0, false},
      {"a length, any case, spaced", "POST / HTTP/1.1\r\ncontent-LENGTH: \t12 \r\n\r\n", 41, 0,
       Body::length, 12, false},
      {"a zero length", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 38, 0, Body::none, 0,
       false},
      {"chunked in any case", "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", 47, 0,
       Body::chunked, 0, false},
      {"asks leave to send", "PUT / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n",
       59, 0, Body::length, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fed a byte at a time, the end is found where it is found at once.
    HeadScan scan;
    std::optional<size_t> end;
    for (size_t n = 1; n <= c.bytes.size() && !end; ++n) {
      end = find_head_end(std::string_view(c.bytes).substr(0, n), scan);
    }
    EXPECT_EQ(end, c.head_end);
    EXPECT_EQ(scan.start, c.start);
    if (!end) continue;
    const std::string_view head = std::string_view(c.bytes).substr(c.start, *end - c.start);
    const auto read = read_head(head);
    ASSERT_EQ(read.has_value(), c.body.has_value());
    if (!read) continue;
    EXPECT_EQ(read->body, c.body);
    EXPECT_EQ(read->length, c.length);
    ASSERT_EQ(read->expect_continue.has_value(), c.expects_continue);
    if (read->expect_continue) {
      const auto [first, last] = *read->expect_continue;
      EXPECT_EQ(head.substr(first, last - first), "Expect: 100-continue\r\n");
    }
  }
}

// Heads whose framing the library, or a proxy before the service, could read another way: the
// library reads a sign, blanks and percent escapes into a length, and passes over a line without
// its CR or its colon; a proxy may join two lengths into a list, take a spaced name as another,
// or join a folded line (or one without a colon) to the line before, where the library takes it
// as a header of its own.
const char* const kMalformedHeads[] = {
    "POST / HTTP/1.1\r\nContent-Length: +43\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: %343\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: \f43\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 4 3\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 43\r\nContent-Length: 4\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 43\r\nContent-Length: 43\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 43, 43\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 43\r\nTransfer-Encoding: chunked\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 43\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: %63hunked\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 43\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 43\n\r\n",
    "POST / HTTP/1.1\nContent-Length: 43\r\n\r\n",
    "POST / HTTP/1.1\r\nX-A: 1\rContent-Length: 43\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length : 43\r\n\r\n",
    "POST / HTTP/1.1\r\nX-A: 1\r\n Content-Length: 43\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 0\r\n 43\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 0\r\n\t43\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n , identity\r\n\r\n",
    "POST / HTTP/1.1\r\n Content-Length: 43\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 0\r\n43\r\n\r\n",
};

TEST(RequestFraming, AHeadWhoseFramingCouldBeReadAnotherWayIsMalformed) {
  for (const std::string head : kMalformedHeads) {
    SCOPED_TRACE(head);
    EXPECT_FALSE(read_head(head).has_value());
  }
  // A line the library would not read is refused whatever it says.
  const std::string long_line = "X-Long: " + std::string(8200, 'a') + "\r\n";
  EXPECT_FALSE(read_head("GET / HTTP/1.1\r\n" + long_line + "\r\n").has_value());
  const std::string shorter_line = "X-Long: " + std::string(8100, 'a') + "\r\n";
  EXPECT_TRUE(read_head("GET / HTTP/1.1\r\n" + shorter_line + "\r\n").has_value());
  // The request line is the library's to bound.
  EXPECT_TRUE(read_head("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n").has_value());
}

TEST(RequestFraming, AChunkedBodyEndsAfterItsLastChunkAndItsSizesArePlainHex) {
  using State = ChunkedBody::State;
  const struct {
    const char* what;
    std::string body;
    State state;
    size_t end;
    uint64_t data_bytes;
  } cases[] = {
      {"two chunks", "4\r\nwiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\nGET", State::whole, 30, 9},
      {"an extension after blanks", "a \t;x\r\n0123456789\r\n0\r\n\r\n", State::whole, 24, 10},
      {"with a trailer, which the library refuses", "A\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       State::malformed, 0, 10},
      {"a size the library reads as 0x2b", "0x2b\r\n", State::malformed, 0, 0},
      {"a sign before the size", "+2b\r\n", State::malformed, 0, 0},
      {"a blank before the size", " 2b\r\n", State::malformed, 0, 0},
      {"a size followed by more", "2b 1\r\n", State::malformed, 0, 0},
      {"a size line without its CR", "3\nabc\r\n0\r\n\r\n", State::malformed, 0, 0},
      {"a last line without its CR", "3\r\nabc\r\n0\r\n\n", State::malformed, 0, 3},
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

// A loop whose workers note each request they are handed, and keep it while held; the test holds
// the client ends.
class Loop {
 public:
  explicit Loop(ConnectionLimits limits, size_t workers = 2)
      : loop_(with_workers(limits, workers), [this](Connection& connection) {
          std::unique_lock lock(mutex_);
          served_.push_back(connection.buffer.substr(0, connection.request_end));
          changed_.notify_all();
          changed_.wait(lock, [this] { return !held_; });
          return true;
        }) {}
  ~Loop() {
    release();
    for (int fd : clients_) ::close(fd);
  }

  // Until `release`, each worker keeps the request it is handed, unanswered.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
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
  static ConnectionLimits with_workers(ConnectionLimits limits, size_t workers) {
    limits.workers = workers;
    return limits;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::string> served_;
  std::vector<int> clients_;
  ConnectionLoop loop_;  // last: its workers use the members above
};

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// The first `count` bytes the loop sends on `fd`, or fewer once `limit` has passed.
std::string received_first(int fd, size_t count, milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string text;
  pollfd readable{fd, POLLIN, 0};
  while (text.size() < count) {
    const auto left = std::chrono::ceil<milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
    char chunk[256];
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, count - text.size()), 0);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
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

TEST(ConnectionLoop, RefusesAMalformedFramingAndClosesSoNothingAfterItIsServed) {
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\n\r\n";
  std::vector<std::string> requests;
  for (const std::string head : kMalformedHeads) requests.push_back(head + "43\r\n" + smuggled);
  // A good head, then chunk sizes the library reads otherwise.
  const std::string chunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string size : {"0x2b", "+2b", " 2b", "-1", "2b 0"}) {
    requests.push_back(chunked + size + "\r\n" + std::string(43, 'a') + "\r\n0\r\n\r\n" + smuggled);
  }
  requests.push_back(chunked + "0\r\nX-Trailer: 1\r\n\r\n" + smuggled);
  Loop loop({});
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i]);
    const int client = loop.connect("127.0.0." + std::to_string(i + 1));
    send_text(client, requests[i]);
    EXPECT_EQ(received(client, milliseconds(2000)),
              std::pair(std::string("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"
                                    "Content-Length: 0\r\n\r\n"),
                        true));
  }
  EXPECT_TRUE(loop.served(1, milliseconds(200)).empty());
}

// The bytes of a request count against the waiting bytes until it has been answered, however it
// came: while it waits for a worker, or is with one, it is still held in memory.
TEST(ConnectionLoop, ARequestHandedOnCountsAgainstTheWaitingBytesUntilAnswered) {
  ConnectionLimits limits;
  limits.max_waiting_bytes = 4000;
  const std::string head = "POST /held HTTP/1.1\r\nContent-Length: 2500\r\n";
  const std::string body(2500, 'a');
  const struct {
    const char* what;
    std::string first, last;  // the last part is sent once the loop has read the first
  } ways[] = {
      {"whole at once", head + "\r\n" + body, ""},
      {"its last bytes later", head + "Expect: 100-continue\r\n\r\n" + body.substr(100),
       body.substr(0, 100)},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    Loop loop(limits, 1);
    loop.hold();
    const int held = loop.connect("127.0.0.1");
    send_text(held, way.first);
    if (!way.last.empty()) {
      const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      EXPECT_EQ(received_first(held, go_on.size(), milliseconds(2000)), go_on);
      send_text(held, way.last);
    }
    ASSERT_EQ(loop.served(1).size(), 1u);
    // With the first one's bytes still counted, a second one of 2,000 has no room.
    const int newcomer = loop.connect("127.0.0.2");
    send_text(newcomer,
              "POST /new HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b'));
    const auto [refusal, closed] = received(newcomer, milliseconds(2000));
    EXPECT_TRUE(refusal.starts_with("HTTP/1.1 503 ")) << refusal;
    EXPECT_TRUE(closed);
    // Once answered, it counts no more: a later one is served, as soon as the loop has seen the
    // answer.
    loop.release();
    for (int tries = 0; tries < 40 && loop.served(2, milliseconds(0)).size() < 2; ++tries) {
      send_text(loop.connect("127.0.1." + std::to_string(tries + 1)),
                "POST /later HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'c'));
      loop.served(2, milliseconds(100));
    }
    EXPECT_EQ(loop.served(2, milliseconds(0)).size(), 2u);
  }
}

TEST(ConnectionLoop, ARequestThatComesWholeAtOnceTakesNoWaitingPlace) {
  ConnectionLimits limits;
  limits.max_waiting_readers = 1;
  Loop loop(limits);
  // A head that trickles holds the only place, and falls behind the floor.
  const int trickler = loop.connect("127.0.0.1");
  for (const char* part : {"GET /trickled HTTP/1.1\r\n", "X-A: 1\r\n", "X-B: 2\r\n"}) {
    send_text(trickler, part);
    std::this_thread::sleep_for(milliseconds(150));
  }
  // One that comes whole is served without taking it from the trickler.
  const int whole = loop.connect("127.0.0.2");
  send_text(whole, "GET /whole HTTP/1.1\r\n\r\n");
  EXPECT_EQ(loop.served(1), std::vector<std::string>{"GET /whole HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(received(trickler, milliseconds(0)), std::pair(std::string(), false));
  send_text(trickler, "\r\n");
  EXPECT_EQ(loop.served(2).size(), 2u);
}

// A connection whose answer is still going out when the bound on waiting bytes cuts it (for the
// requests pipelined behind that answer) is closed with nothing more written: a refusal written
// then would land inside the answer, where the client reads it as the answer's bytes.
TEST(ConnectionLoop, ACutConnectionWhoseAnswerIsStillGoingOutIsClosedWithNothingWrittenIntoIt) {
  ConnectionLimits limits;
  limits.max_waiting_bytes = 4000;
  limits.send_buffer_bytes = 16 * 1024;
  const std::string answer(1 << 20, 'x');
  ConnectionLoop loop(limits, [&answer](Connection& connection) {
    if (!connection.buffer.starts_with("GET /large ")) return true;
    connection.answer_start = std::chrono::steady_clock::now();
    connection.answer_deadline = connection.answer_start + std::chrono::minutes(1);
    connection.unsent.take_body(answer);
    return true;
  });
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const int reader = ends[0];
  loop.add(ends[1], "127.0.0.1");
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const int newcomer = ends[0];
  loop.add(ends[1], "127.0.0.2");
  // The answer fills the socket; 2,975 bytes of a next request wait behind it, counted.
  send_text(reader,
            "GET /large HTTP/1.1\r\n\r\nPOST /next HTTP/1.1\r\nContent-Length: 9000\r\n\r\n" +
                std::string(2930, 'n'));
  // Once the loop has filled the socket, reading all but the last few of its bytes leaves room
  // for a few more, without telling the loop so: the socket says it has room only once three
  // quarters of it are free, and its last buffer is not freed until read whole.
  std::this_thread::sleep_for(milliseconds(200));
  std::string taken;
  for (int waiting = 0; ::ioctl(reader, FIONREAD, &waiting) == 0 && waiting > 12000;) {
    taken += received_first(reader, static_cast<size_t>(waiting) - 12000, milliseconds(1000));
  }
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken, answer.substr(0, taken.size()));
  // The newcomer's 2,044 bytes do not fit beside them: the connection holding the most is cut.
  send_text(newcomer,
            "POST /new HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'b'));
  std::this_thread::sleep_for(milliseconds(200));
  const auto [rest, closed] = received(reader, milliseconds(2000));
  EXPECT_TRUE(closed);
  EXPECT_LT(taken.size() + rest.size(), answer.size());
  EXPECT_EQ(rest.find_first_not_of('x'), std::string::npos)
      << rest.substr(rest.find_first_not_of('x'));
  ::close(reader);
  ::close(newcomer);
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

// The bytes of requests on one connection that a proxy forwarding them as they are could read
// otherwise than the service: empty lines before a request line, request lines and heads the
// HTTP library cannot read, and folded header lines. Each case is sent at once on a connection of
// its own; what comes back, and whether the service then closes the connection, is checked.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Framing : public ServiceTest {};

struct Answers {
  std::vector<int> statuses;
  std::string last_head;
  bool closed = false;
};

// The whole answers in `bytes`, each of its Content-Length.
Answers parse_answers(const std::string& bytes) {
  Answers answers;
  for (size_t at = 0; bytes.compare(at, 9, "HTTP/1.1 ") == 0;) {
    const size_t end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    const std::string head = bytes.substr(at, end + 2 - at);
    const size_t length = head.find("\r\nContent-Length: ");
    const size_t body = length == std::string::npos ? 0 : std::stoul(head.substr(length + 18));
    if (bytes.size() < end + 4 + body) break;
    answers.statuses.push_back(std::atoi(head.c_str() + 9));
    answers.last_head = head;
    at = end + 4 + body;
  }
  return answers;
}

// What the service answers to `bytes` on a new connection from `source`: every answer until it
// closes the connection, or until `expected` answers have come and it stays silent a while (far
// less than the 2 s it keeps an idle connection open).
Answers answers_to(int port, const std::string& source, const std::string& bytes, size_t expected) {
  Answers answers;
  const int fd = open_connection(port, 0, source);
  if (fd < 0) return answers;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string received;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 300) != 1) {
      if (parse_answers(received).statuses.size() >= expected) break;
      continue;
    }
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      answers.closed = true;
      break;
    }
    received.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  const bool closed = answers.closed;
  answers = parse_answers(received);
  answers.closed = closed;
  return answers;
}

TEST_F(Framing, EmptyLinesBeforeARequestArePassedOverAndHeadsTheServiceCannotReadEndTheConnection) {
  const int port = service().port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string health = "GET /auth/v1/health HTTP/1.1\r\n" + host + "\r\n";
  const struct {
    const char* what;
    std::string bytes;
    std::vector<int> statuses;
    bool closed;
  } cases[] = {
      {"two requests", health + health, {200, 200}, false},
      {"empty lines before a request and between two",
       "\r\n" + health + "\r\n\r\n" + health,
       {200, 200},
       false},
      // Refused by the library, which would read on after its refusal.
      {"a request line that is no request", "HELLO\r\n\r\n" + health, {400}, true},
      {"an unknown version",
       "GET /auth/v1/health HTTP/1.2\r\n" + host + "\r\n" + health,
       {400},
       true},
      {"an unknown method",
       "BREW /auth/v1/health HTTP/1.1\r\n" + host + "\r\n" + health,
       {400},
       true},
      {"a request line too long",
       "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n" + health,
       {414},
       true},
      {"a range the library cannot read",
       "GET /auth/v1/health HTTP/1.1\r\n" + host + "Range: bytes=z\r\n\r\n" + health,
       {416},
       true},
      // Refused by the service itself, before the library sees them.
      {"a length folded onto the next line",
       "GET /auth/v1/health HTTP/1.1\r\n" + host + "Content-Length: 0\r\n " +
           std::to_string(health.size()) + "\r\n\r\n" + health + health,
       {400},
       true},
      {"chunked folded onto more",
       "POST /api/errors HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n , identity\r\n\r\n0\r\n\r\n" + health,
       {400},
       true},
      {"a header line without a colon",
       "GET /auth/v1/health HTTP/1.1\r\n" + host + "Content-Length\r\n\r\n" + health,
       {400},
       true},
      {"a bare LF before a request", "\n" + health + health, {400}, true},
  };
  int address = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answers answers =
        answers_to(port, "127.8.2." + std::to_string(++address), c.bytes, c.statuses.size());
    EXPECT_EQ(answers.statuses, c.statuses);
    EXPECT_EQ(answers.closed, c.closed);
    // A connection that ends says so in its last answer, and offers nothing more.
    if (c.closed) {
      EXPECT_NE(answers.last_head.find("\r\nConnection: close\r\n"), std::string::npos)
          << answers.last_head;
      EXPECT_EQ(answers.last_head.find("Keep-Alive"), std::string::npos) << answers.last_head;
    }
  }
}

}  // namespace
}  // namespace morv::backend::testing

// The raw-socket clients that the flood tests share: request bodies and heads that trickle,
// connections kept between their requests, and requests whose bodies come in parts.
#pragma once

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backend/crypto.h"
#include "service_harness.h"

namespace morv::backend::testing {

using std::chrono::milliseconds;

// A request whose head comes whole and whose body then comes one byte at a time: of a declared
// length, or in chunks.
struct Trickle {
  int fd = -1;
  std::string body;
  size_t sent = 0;
};

inline Trickle start_trickle(int port, const std::string& source, bool chunked) {
  Trickle trickle;
  std::string head = "POST /api/errors HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nContent-Type: application/json\r\n";
  if (chunked) {
    head += "Transfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 100; ++i) trickle.body += "1\r\n \r\n";
  } else {
    head += "Content-Length: 60000\r\n\r\n";
    trickle.body.assign(100, ' ');
  }
  trickle.fd = open_connection(port, 0, source);
  if (trickle.fd >= 0) ::send(trickle.fd, head.data(), head.size(), MSG_NOSIGNAL);
  return trickle;
}

inline void send_next_byte(Trickle& trickle) {
  if (trickle.sent >= trickle.body.size()) return;
  if (::send(trickle.fd, trickle.body.data() + trickle.sent, 1, MSG_NOSIGNAL) == 1) ++trickle.sent;
}

// Whether the service has closed the connection (its end sent FIN or RST), after whatever answer
// it sent.
inline bool closed_by_service(int fd) {
  std::array<char, 4096> answer{};
  ssize_t n = 0;
  while ((n = ::recv(fd, answer.data(), answer.size(), MSG_DONTWAIT)) > 0) {
  }
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

inline size_t still_open(const std::vector<Trickle>& trickles) {
  size_t open = 0;
  for (const auto& t : trickles) open += closed_by_service(t.fd) ? 0 : 1;
  return open;
}

// The status of a GET from `source` answered within `timeout`; 0 when none came in time.
inline int status_within(int port, const std::string& source, const std::string& path,
                         const httplib::Headers& headers, std::chrono::seconds timeout) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(timeout);
  client.set_read_timeout(timeout);
  client.set_write_timeout(timeout);
  client.set_socket_options([source](socket_t fd) { bind_source(fd, source); });
  const auto reply = client.Get(path, headers);
  return reply ? reply->status : 0;
}

// The answer to a POST of `body` to `path` from `source` whose body comes in `parts` parts `gap`
// apart (the first `gap` after the head), each making the service wait, as a page's upload over a
// real network does. `headers` are further header lines, each ending in CRLF.
inline std::string answer_to_post_in_parts(int port, const std::string& source,
                                           const std::string& path, const std::string& headers,
                                           const std::string& body, size_t parts,
                                           milliseconds gap) {
  const int fd = open_connection(port, 0, source);
  if (fd < 0) return "";
  const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\n" + headers +
                           "Content-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  const size_t part = body.size() / parts + 1;
  for (size_t at = 0; at < body.size(); at += part) {
    std::this_thread::sleep_for(gap);
    ::send(fd, body.data() + at, std::min(part, body.size() - at), MSG_NOSIGNAL);
  }
  std::string answer = read_to_close(fd, std::chrono::seconds(5));
  ::close(fd);
  return answer;
}

inline std::string answer_to_body_in_parts(int port, const std::string& source,
                                           const std::string& body, milliseconds gap) {
  return answer_to_post_in_parts(port, source, "/api/errors", "", body, 3, gap);
}

// A report of about `bytes` (at most 15,000) of random text, which the database cannot compress:
// its message, then its stack.
inline std::string report(const std::string& marker, size_t bytes) {
  const std::string text = base64url_encode(random_bytes(bytes * 3 / 4));
  constexpr size_t kMessageBytes = 3500;
  std::string body = R"({"message":")" + marker + text.substr(0, kMessageBytes) + "\"";
  if (text.size() > kMessageBytes) body += R"(,"stack":")" + text.substr(kMessageBytes) + "\"";
  return body + "}";
}

// Connections that send a request now and then, each kept open between its requests.
struct KeptConnections {
  std::vector<int> fds;
  std::vector<std::string> inboxes;

  void open(int port, const std::string& source) {
    fds.push_back(open_connection(port, 0, source));
    inboxes.emplace_back();
  }
  void send_health(int port) {
    const std::string request =
        "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    for (int fd : fds) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  void drain() {
    std::array<char, 4096> chunk{};
    for (size_t i = 0; i < fds.size(); ++i) {
      ssize_t n = 0;
      while ((n = ::recv(fds[i], chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0) {
        inboxes[i].append(chunk.data(), static_cast<size_t>(n));
      }
    }
  }
  size_t answers() const {
    size_t count = 0;
    for (const auto& inbox : inboxes) {
      for (size_t at = inbox.find("HTTP/1.1 200 "); at != std::string::npos;
           at = inbox.find("HTTP/1.1 200 ", at + 1)) {
        ++count;
      }
    }
    return count;
  }
  ~KeptConnections() {
    for (int fd : fds) ::close(fd);
  }
};

// The status of a sign-in from `source` answered within `timeout`, its body sent `delay` after
// its head; 0 when none came in time.
inline int sign_in_status(int port, const std::string& source, const Account& account,
                          const std::string& anon_key, milliseconds delay) {
  const std::string answer = answer_to_post_in_parts(
      port, source, "/auth/v1/token?grant_type=password", "apikey: " + anon_key + "\r\n",
      R"({"email":")" + account.email + R"(","password":")" + account.password + R"("})", 1, delay);
  return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
}

}  // namespace morv::backend::testing

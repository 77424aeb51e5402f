/*
 * Runs the backend as a child process so tests can talk to it over HTTP and check its database,
 * outbox and log. The constructor makes a temp directory holding a small web export, opens an
 * admin database connection, starts a local token endpoint on its own thread and picks a free
 * loopback port. `start()` calls `launch()`, which forks and execs the binary with the test's
 * settings followed by the harness's own. It then polls the health path until the service answers
 * or the child exits. `pid_` is -1 whenever no child is running, and `stop`, `stop_within` and the
 * destructor all rely on that.
 */
#include "service_harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "backend/crypto.h"

namespace morv::backend::testing {

namespace {

// An empty value counts as unset, so a blank variable fails construction with its name in the
// message.
std::string required_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

// Binding to port 0 lets the system pick an unused loopback port. The socket is closed right away,
// so the port is only known to be free at the moment it is read.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Each byte becomes two lowercase digits, high nibble first: byte 0xA7 gives "a7". So 32 random
// bytes give a 64-character secret.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

}  // namespace

// The port is left at 0, so the system chooses it. Returns false if `source` is not a dotted IPv4
// address or the bind fails. Binding before connect makes the service see the connection as coming
// from that address.
bool bind_source(int fd, const std::string& source) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  return ::inet_pton(AF_INET, source.c_str(), &address.sin_addr) == 1 &&
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Returns a connected descriptor or -1, closing the socket on every failed step. `receive_buffer`
// applies only when positive, and it is set before connect so it is in place from the handshake
// on.
int open_connection(int port, int receive_buffer, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (!source.empty() && !bind_source(fd, source)) {
    ::close(fd);
    return -1;
  }
  if (receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Collects bytes until the peer closes, a read fails or `limit` runs out. The remaining time is
// recomputed each round: with a 1000 ms limit and 300 ms already spent, the next poll waits at
// most 700 ms.
std::string read_to_close(int fd, std::chrono::milliseconds limit) {
  std::string received;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    // A timeout or poll error ends the read just as a close does, and the caller gets whatever had
    // arrived by then.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // A result of 0 is the peer's orderly close; a negative one is an error. Both stop the loop.
    if (n <= 0) break;
    received.append(chunk, static_cast<size_t>(n));
  }
  return received;
}

// A missing header gives an empty string; if the name repeats, the first value found is returned.
std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

// Gives an empty string when the body is not JSON, the key is absent or its value is not a string.
// These cases cannot be told apart from an empty string value.
std::string Reply::text(std::string_view key) const {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string_view value;
  if (parser.parse(body).get(root) || root[key].get(value)) return {};
  return std::string(value);
}

// The cookie carries the whole sign-up answer, base64url-encoded after a "base64-" prefix.
std::string Account::cookie() const {
  return "sb-127-auth-token=base64-" + base64url_encode(session_json);
}

httplib::Headers Account::bearer() const {
  return {{"Authorization", "Bearer " + access_token}};
}

// The JWT secret and anon key are random for each harness. Construction throws if a required
// variable is unset, the temp directory cannot be made or the admin connection fails.
ServiceHarness::ServiceHarness(std::vector<std::string> settings)
    : binary_(required_env("MORV_TEST_BACKEND_BIN")),
      service_url_(required_env("MORV_TEST_DATABASE_URL")),
      admin_url_(required_env("MORV_TEST_ADMIN_DATABASE_URL")),
      settings_(std::move(settings)),
      jwt_secret_(hex(random_bytes(32))),
      anon_key_("anon-" + hex(random_bytes(12))) {
  // mkdtemp overwrites the XXXXXX in place, so afterwards `pattern` holds the created directory's
  // path.
  char pattern[] = "/tmp/morv-backend-test.XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  admin_ = PQconnectdb(admin_url_.c_str());
  if (PQstatus(admin_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(admin_));

  // Stand-in for a storage service's token endpoint: one refresh token is good.
  token_server_.Post("/oauth2/token", [this](const httplib::Request& q, httplib::Response& r) {
    {
      // The handler runs on the token thread while tests read `last_token_request_` from theirs,
      // so both sides take this lock.
      std::lock_guard lock(token_mutex_);
      last_token_request_ = q.body;
    }
    // Only this exact combination of the three parameters gets a token; anything else gets a 400
    // with invalid_grant.
    if (q.get_param_value("refresh_token") == "good-refresh" &&
        q.get_param_value("client_secret") == "box-secret" &&
        q.get_param_value("grant_type") == "refresh_token") {
      r.set_content(
          R"({"access_token":"new-access","expires_in":3600,"refresh_token":"rotated","token_type":"bearer"})",
          "application/json");
    } else {
      r.status = 400;
      r.set_content(R"({"error":"invalid_grant"})", "application/json");
    }
  });
  // Binding before the thread starts makes `token_port_` known before `launch()` puts it into the
  // service's settings.
  token_port_ = token_server_.bind_to_any_port("127.0.0.1");
  token_thread_ = std::thread([this] { token_server_.listen_after_bind(); });
  // The port is chosen once per harness, so a stopped harness that starts again reuses the same
  // port.
  port_ = free_port();
  // A small web export served beside the API.
  const auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  // The pages are written before any launch, so the service can serve them from its first request
  // on.
  write(web_root() + "/index.html", "<p>landing</p>");
  write(web_root() + "/login/index.html", "<p>sign in</p>");
  write(web_root() + "/404.html", "<p>not found</p>");
  write(dir_ + "/secret.txt", "outside the export");
}

// The child is stopped first. The token server is then stopped and its thread joined, so the
// thread cannot outlive the members it uses. Directory removal ignores errors so the destructor
// never throws.
ServiceHarness::~ServiceHarness() {
  stop();
  token_server_.stop();
  if (token_thread_.joinable()) token_thread_.join();
  PQfinish(admin_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// Polls every 50 ms for up to 20 s. If the child has exited, it is reaped and `pid_` is reset so a
// later stop does not signal a dead pid. On timeout the child keeps running, and `stop` or the
// destructor ends it.
void ServiceHarness::start() {
  launch();
  // Readiness: the health path answers once the service has read its catalog and listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    httplib::Client client("127.0.0.1", port_);
    if (auto reply = client.Get("/auth/v1/health"); reply && reply->status == 200) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the service exited at start; see " + log_path());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the service did not become ready; see " + log_path());
}

void ServiceHarness::launch() {
  // The first of two equal names wins, so the harness's own settings come after the test's.
  std::vector<std::string> settings = settings_;
  settings.insert(settings.end(),
                  {
                      "MORV_BACKEND_PORT=" + std::to_string(port_),
                      "MORV_BACKEND_DATABASE_URL=" + service_url_,
                      "MORV_BACKEND_JWT_SECRET=" + jwt_secret_,
                      "MORV_BACKEND_ANON_KEY=" + anon_key_,
                      "MORV_BACKEND_OUTBOX=" + outbox_path(),
                      "MORV_BACKEND_MAX_BODY_BYTES=65536",
                      "MORV_BACKEND_REDIRECT_ORIGINS=http://127.0.0.1:3000",
                      "MORV_BACKEND_ALLOWED_ORIGINS=morv://localhost,http://127.0.0.1:3000",
                      "MORV_BACKEND_WEB_ROOT=" + web_root(),
                      "MORV_BACKEND_BOX_CLIENT_ID=box-client",
                      "MORV_BACKEND_BOX_CLIENT_SECRET=box-secret",
                      "MORV_BACKEND_BOX_TOKEN_URL=http://127.0.0.1:" + std::to_string(token_port_) +
                          "/oauth2/token",
                      "MORV_BACKEND_EMAIL_CONFIRMATION=off",
                      "MORV_BACKEND_SIGN_IN_LIMIT=off",
                      "MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=off",
                      "MORV_BACKEND_RECOVER_LIMIT=off",
                      "MORV_BACKEND_VERIFY_LIMIT=off",
                      "MORV_BACKEND_EMAIL_LIMIT=off",
                      "MORV_BACKEND_MAILBOX_LIMIT=off",
                      "MORV_BACKEND_PASSWORD_CHANGE_LIMIT=off",
                      "MORV_BACKEND_PASSWORD_HASH_QUEUE=0",
                      "MORV_BACKEND_CONNECTIONS_PER_CLIENT=0",
                      "MORV_LOG=warn",
                  });
  // The pointers refer into `settings`, which stays alive through the fork. The child passes them
  // to execve.
  std::vector<char*> envp;
  for (const auto& entry : settings) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string log = log_path();
  char* argv[] = {const_cast<char*>(binary_.c_str()), nullptr};
  // O_APPEND makes each restart of the same harness add to one log instead of overwriting it.
  // O_CLOEXEC keeps this descriptor out of the exec'd program, while its dup2 copies on 1 and 2
  // stay open.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) throw std::runtime_error("cannot write " + log);
  // The parent's pid is read before the fork. If the parent died before prctl took effect, getppid
  // differs and the child quits instead of running on without a parent.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The service ends with the test program, even when that one crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::execve(binary_.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(log_fd);
  // The parent closes its copy of the log descriptor whether or not the fork succeeded.
  if (pid_ < 0) throw std::runtime_error("cannot start " + binary_);
}

// Sends `signal`, then checks every 10 ms until `limit`. Returns the raw wait status, nullopt if
// SIGKILL was needed, or an engaged -1 if no child was running.
std::optional<int> ServiceHarness::stop_within(int signal, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() >= deadline) {
      stop(SIGKILL);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return status;
}

// Waits without limit and returns the raw wait status, ready for WIFEXITED and the like, or -1
// when no child is running.
int ServiceHarness::stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

Reply ServiceHarness::call(const std::string& method, const std::string& path,
                           const std::string& body, httplib::Headers headers,
                           const std::string& content_type) {
  return call_from("", method, path, body, std::move(headers), content_type);
}

// A non-empty `source` binds the client socket to that address, so the service sees the request
// coming from it. The anon key is added only on /auth/ and /rest/ paths that lack an apikey
// header, so a caller's own key, right or wrong, is kept.
Reply ServiceHarness::call_from(const std::string& source, const std::string& method,
                                const std::string& path, const std::string& body,
                                httplib::Headers headers, const std::string& content_type) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(30);
  if (!source.empty()) {
    client.set_socket_options([source](socket_t fd) { bind_source(fd, source); });
  }
  if (!headers.count("apikey") && (path.starts_with("/auth/") || path.starts_with("/rest/"))) {
    headers.emplace("apikey", anon_key_);
  }
  // Any method not listed here, "POST" included, is sent as a POST.
  httplib::Result result = method == "GET"       ? client.Get(path, headers)
                           : method == "DELETE"  ? client.Delete(path, headers, body, content_type)
                           : method == "PATCH"   ? client.Patch(path, headers, body, content_type)
                           : method == "PUT"     ? client.Put(path, headers, body, content_type)
                           : method == "OPTIONS" ? client.Options(path, headers)
                                                 : client.Post(path, headers, body, content_type);
  // A transport failure becomes status 0 with the error in the body, so tests can compare statuses
  // without checking for a missing result.
  if (!result) return Reply{0, "transport error: " + httplib::to_string(result.error()), {}};
  return Reply{result->status, result->body, result->headers};
}

// The counter plus random hex keeps e-mails unique across calls and runs. Throws on a non-200
// answer or a body that is not JSON; a missing token or id leaves that field empty.
Account ServiceHarness::sign_up(const std::string& name, const std::string& username) {
  Account account;
  account.email =
      name + "." + std::to_string(++accounts_) + "." + hex(random_bytes(4)) + "@example.com";
  account.password = "pass-" + hex(random_bytes(6));
  std::string body =
      R"({"email":")" + account.email + R"(","password":")" + account.password + R"(","data":{)";
  if (!username.empty()) body += R"("username":")" + username + R"(",)";
  body += R"("account_type":"individual"}})";
  const Reply reply = call("POST", "/auth/v1/signup", body);
  if (reply.status != 200) throw std::runtime_error("sign-up failed: " + reply.body);
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  std::string_view text;
  if (parser.parse(reply.body).get(root)) throw std::runtime_error("sign-up answer not JSON");
  if (!root["access_token"].get(text)) account.access_token = std::string(text);
  if (!root["refresh_token"].get(text)) account.refresh_token = std::string(text);
  if (!root["user"]["id"].get(text)) account.user_id = std::string(text);
  account.session_json = reply.body;
  return account;
}

// Parameters are sent as text for $1, $2 and so on, and every result cell comes back as text. A
// failed statement throws with the server's message after its result is freed.
std::vector<std::vector<std::string>> ServiceHarness::admin_sql(
    const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* result = PQexecParams(admin_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0);
  const auto status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    std::string message = PQresultErrorMessage(result);
    PQclear(result);
    throw std::runtime_error(message);
  }
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < PQntuples(result); ++r) {
    auto& row = rows.emplace_back();
    for (int c = 0; c < PQnfields(result); ++c) row.emplace_back(PQgetvalue(result, r, c));
  }
  PQclear(result);
  return rows;
}

// A missing or unreadable outbox gives an empty list.
std::vector<std::string> ServiceHarness::outbox_lines() const {
  std::vector<std::string> lines;
  std::ifstream in(outbox_path());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines that do not parse, are addressed to someone else or lack a link are skipped. Each kept
// link is cut to start at /auth/v1/verify, so tests can call it as a path on the harness's port.
std::vector<std::string> ServiceHarness::links_to(const std::string& email) const {
  std::vector<std::string> links;
  for (const auto& line : outbox_lines()) {
    simdjson::dom::parser parser;
    simdjson::dom::element mail;
    std::string_view to, link;
    if (parser.parse(line).get(mail) || mail["to"].get(to) || to != email ||
        mail["link"].get(link)) {
      continue;
    }
    const size_t path = link.find("/auth/v1/verify");
    if (path != std::string_view::npos) links.emplace_back(link.substr(path));
  }
  return links;
}

// Returns a copy made under the lock, since the token thread may replace the value at any time.
std::string ServiceHarness::last_token_request() const {
  std::lock_guard lock(token_mutex_);
  return last_token_request_;
}

}  // namespace morv::backend::testing

// Runs the service binary against the suite's database for the service tests, with a stand-in
// for the storage services' token endpoint, and talks HTTP to it.
#pragma once

#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>
#include <simdjson.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morv::backend::testing {

struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const;
  // The body's string member `key`, or empty.
  std::string text(std::string_view key) const;
};

struct Account {
  std::string email;
  std::string password;
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
  std::string session_json;  // the sign-in answer, as the browser client stores it

  // The Cookie header a browser page sends for this session.
  std::string cookie() const;
  httplib::Headers bearer() const;
};

// A TCP connection to `port` on loopback, -1 when it cannot be made; a `receive_buffer` above 0
// is set before connecting, so the window the client offers stays that small. A `source` in
// 127.0.0.0/8 is the address the connection comes from, as if from another client.
int open_connection(int port, int receive_buffer = 0, const std::string& source = "");

// Binds `fd` to `source` (an IPv4 address, any port); false when it cannot.
bool bind_source(int fd, const std::string& source);

// Everything the service sends on `fd` until it closes the connection (or `limit` passes).
std::string read_to_close(int fd, std::chrono::milliseconds limit);

class ServiceHarness {
 public:
  // `settings` (NAME=VALUE) go before the harness's own, which the older suites rely on: e-mail
  // confirmation, the request throttles, the bound on the requests waiting for password hashes
  // and the bound on one address's connections off.
  explicit ServiceHarness(std::vector<std::string> settings = {});
  ~ServiceHarness();

  // Starts the service and waits until it answers.
  void start();
  // Starts the service and returns at once.
  void launch();
  // Stops the service with `signal` and waits for it: its wait status, -1 when it was not running.
  int stop(int signal = SIGTERM);
  // The same, waiting at most `limit`: nothing when the service still runs then (it is killed).
  std::optional<int> stop_within(int signal, std::chrono::milliseconds limit);

  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             httplib::Headers headers = {}, const std::string& content_type = "application/json");
  // The same from `source`, an address in 127.0.0.0/8, as a client elsewhere would call.
  Reply call_from(const std::string& source, const std::string& method, const std::string& path,
                  const std::string& body = "", httplib::Headers headers = {},
                  const std::string& content_type = "application/json");

  // A new account with a unique address; `username` empty gives none in the metadata.
  Account sign_up(const std::string& name, const std::string& username = "");

  // Runs SQL as the database owner (for fixtures that no API writes, and for inspection).
  std::vector<std::vector<std::string>> admin_sql(const std::string& sql,
                                                  const std::vector<std::string>& params = {});

  std::vector<std::string> outbox_lines() const;
  // The paths of the links mailed to `email`, oldest first.
  std::vector<std::string> links_to(const std::string& email) const;
  std::string outbox_path() const { return dir_ + "/outbox.jsonl"; }
  std::string last_token_request() const;

  const std::string& jwt_secret() const { return jwt_secret_; }
  const std::string& anon_key() const { return anon_key_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string public_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string web_root() const { return dir_ + "/web"; }
  std::string log_path() const { return dir_ + "/service.log"; }

 private:
  std::string binary_;
  std::string service_url_;
  std::string admin_url_;
  std::vector<std::string> settings_;
  std::string dir_;
  std::string jwt_secret_;
  std::string anon_key_;
  int port_ = 0;
  pid_t pid_ = -1;
  PGconn* admin_ = nullptr;
  httplib::Server token_server_;
  int token_port_ = 0;
  std::thread token_thread_;
  mutable std::mutex token_mutex_;
  std::string last_token_request_;
  int accounts_ = 0;
};

}  // namespace morv::backend::testing

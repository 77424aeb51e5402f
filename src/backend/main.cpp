// The local authentication, table and back-end service: one HTTP server on loopback in front
// of PostgreSQL.
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "backend/auth_common.h"
#include "backend/connections.h"
#include "backend/crypto.h"
#include "backend/known_clients.h"
#include "backend/routes.h"
#include "backend/service.h"
#include "support/log.h"

namespace morv::backend {

namespace {

constexpr std::string_view kExposedTables[] = {"app_profiles", "audit_sessions", "profiles"};

std::variant<TableColumns, std::string> load_table_columns(ConnectionPool& pool) {
  auto lease = pool.acquire();
  auto columns = lease.exec(
      "select c.relname, a.attname from pg_attribute a "
      "join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace "
      "where n.nspname = 'public' and c.relname = any($1::text[]) and a.attnum > 0 "
      "and not a.attisdropped order by c.relname, a.attnum",
      {"{app_profiles,audit_sessions,profiles}"});
  if (!columns.ok()) return "cannot read the table catalog: " + columns.error().message;
  TableColumns tables;
  for (int i = 0; i < columns.rows(); ++i) {
    tables[std::string(columns.text(i, 0))].emplace_back(columns.text(i, 1));
  }
  for (auto table : kExposedTables) {
    if (!tables.contains(table)) {
      return "the database has no table public." + std::string(table) +
             "; apply db/migrations first";
    }
  }
  return tables;
}

bool is_service_path(const std::string& path) {
  return path.starts_with("/auth/v1/") || path.starts_with("/rest/v1/");
}

// The authentication, table and /api answers: generated per request, never served in parts.
bool is_api_path(std::string_view path) {
  for (std::string_view root : {"/auth", "/rest", "/api"}) {
    if (path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// The web export is served from regular files inside its root. The HTTP library's mount point
// follows links, so a path that leads out of the root (through a link anywhere on the way) or
// to anything but a file or folder is refused first. A path naming nothing is left to it.
bool inside_web_root(const std::string& root, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path file = root + path;
  if (path.ends_with('/')) file /= "index.html";
  const fs::path real = fs::canonical(file, error);
  if (error) return true;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return false;
  if (std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end()).first !=
      real_root.end()) {
    return false;
  }
  return fs::is_regular_file(real, error) || fs::is_directory(real, error);
}

bool names_this_service(const Service& service, const httplib::Request& request) {
  const std::string host = lower_ascii(request.get_header_value("Host"));
  const auto& own = service.settings.own_hosts;
  return std::find(own.begin(), own.end(), host) != own.end();
}

// Browsers call the authentication and table API from the page's origin, so those paths
// answer CORS to the origins the pages come from; the /api paths are same-origin only. A
// request from any other origin, or with none ("null" from some engines), is still answered,
// without the headers that would let a page read it.
void allow_page_origin(const Service& service, const httplib::Request& request,
                       httplib::Response& response) {
  response.set_header("Vary", "Origin");
  const auto origin = origin_of(request.get_header_value("Origin"));
  const auto& allowed = service.settings.allowed_origins;
  if (!origin || std::find(allowed.begin(), allowed.end(), *origin) == allowed.end()) return;
  response.set_header("Access-Control-Allow-Origin", *origin);
  response.set_header("Access-Control-Expose-Headers", "Content-Range, X-Supabase-Api-Version");
}

httplib::Server::HandlerResponse before_routing(const Service& service,
                                                const httplib::Request& request,
                                                httplib::Response& response) {
  if (!names_this_service(service, request)) {
    send_json(response, 421, R"({"error":"Misdirected Request"})");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (!is_service_path(request.path)) {
    const std::string& root = service.settings.web_root;
    if (!root.empty() && (request.method == "GET" || request.method == "HEAD") &&
        !inside_web_root(root, request.path)) {
      response.status = 404;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!root.empty() && request.method == "GET" && !request.path.ends_with("/") &&
        request.path.find("..") == std::string::npos &&
        std::filesystem::is_directory(root + request.path)) {
      response.set_redirect(request.path + "/", 308);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }
  allow_page_origin(service, request, response);
  if (request.path.starts_with("/auth/v1/")) {
    response.set_header("X-Supabase-Api-Version", "2024-01-01");
  }
  if (request.method == "OPTIONS") {
    if (response.has_header("Access-Control-Allow-Origin")) {
      response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
      response.set_header("Access-Control-Allow-Headers",
                          "apikey, authorization, content-type, accept, prefer, range, "
                          "x-client-info, x-supabase-api-version, accept-profile, "
                          "content-profile, x-retry-count, traceparent, tracestate");
      response.set_header("Access-Control-Max-Age", "86400");
    }
    response.status = 204;
    return httplib::Server::HandlerResponse::Handled;
  }
  // Health checks and e-mail links are opened without the key.
  if (request.path == "/auth/v1/health" || request.path == "/auth/v1/verify") {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  const std::string key = request.has_header("apikey") ? request.get_header_value("apikey")
                                                       : request.get_param_value("apikey");
  if (key.empty() || !constant_time_equal(key, service.settings.anon_key)) {
    send_json(response, 401,
              key.empty() ? R"({"message":"No API key found in request"})"
                          : R"({"message":"Invalid API key"})");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (refuse_unless_json(request, response)) return httplib::Server::HandlerResponse::Handled;
  return httplib::Server::HandlerResponse::Unhandled;
}

// Refusals made by the HTTP layer itself (unknown path, body too large, bad request line)
// get a JSON body too; answers that already have one are left alone.
httplib::Server::HandlerResponse on_error(const Service& service, const httplib::Request& request,
                                          httplib::Response& response) {
  if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
  // A page address that the web export does not have gets its not-found page.
  const std::string& root = service.settings.web_root;
  if (!root.empty() && response.status == 404 && request.method == "GET" &&
      !is_service_path(request.path) && !request.path.starts_with("/api/")) {
    std::ifstream page(root + "/404.html", std::ios::binary);
    if (page) {
      response.set_content(std::string(std::istreambuf_iterator<char>(page), {}),
                           "text/html; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  const char* reason = response.status == 404   ? "Not Found"
                       : response.status == 405 ? "Method Not Allowed"
                       : response.status == 413 ? "Payload Too Large"
                       : response.status == 414 ? "URI Too Long"
                       : response.status < 500  ? "Bad Request"
                                                : "Internal Server Error";
  std::string body = R"({"error":")";
  body += reason;
  body += R"("})";
  response.set_content(body, "application/json; charset=utf-8");
  return httplib::Server::HandlerResponse::Handled;
}

constexpr size_t kWorkers = 192;

// Runs a task every `period` on a thread of its own until it is destroyed; a task under way is
// asked to end then.
class Periodic {
 public:
  Periodic(std::chrono::seconds period, std::function<void(const std::stop_token&)> task)
      : thread_([period, task = std::move(task)](const std::stop_token& stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          while (!wake.wait_for(lock, stop, period, [] { return false; }) &&
                 !stop.stop_requested()) {
            task(stop);
          }
        }) {}

 private:
  std::jthread thread_;
};

// TERM, INT and HUP (a closed terminal) ask the service to stop, at any moment from its start.
// They are blocked before any other thread starts, so that none of them ends the process before
// what is held in memory is stored, and taken from then on by a thread of their own, with no
// handler and no global, so that one that comes while the service starts is never lost.
class StopSignals {
 public:
  // Not inlined: GCC 12 then warns, wrongly, that the stop source is used uninitialized.
  [[gnu::noinline]] StopSignals() {
    sigemptyset(&signals_);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals_, signal);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] {
      for (;;) {
        int received = 0;
        sigwait(&signals_, &received);
        if (ending_) return;
        stop_.request_stop();
      }
    });
  }
  ~StopSignals() {
    ending_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  std::stop_token token() const { return stop_.get_token(); }

 private:
  sigset_t signals_{};
  std::stop_source stop_;
  std::atomic<bool> ending_ = false;
  std::thread thread_;
};

// Files kept for the database connections, served files and the service's own; the rest of
// the process's limit is for connections.
constexpr rlim_t kReservedFiles = 256;

// Raises the limit on open files to the most the system allows this process, so that many
// connections can wait at once; how many connections it leaves room for.
size_t connection_files() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, rlim_t{1} << 20);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 512;
  return files.rlim_cur > 2 * kReservedFiles ? files.rlim_cur - kReservedFiles : files.rlim_cur / 2;
}

// Connections wait for their requests, and for their clients to take their answers, in one loop
// that holds no worker (BoundedServer): a request goes to a worker once it has come whole, and
// what of its answer the socket does not take at once goes back to the loop, so the pool is sized
// for requests being answered, not for clients being slow. An idle connection is closed after a
// short wait, a request whose bytes stop coming is dropped, and one whose bytes only trickle,
// either way, is dropped at its deadline, as is an answer. One address's connections take a few
// of the places only.
ConnectionLimits connection_limits(const Settings& settings) {
  ConnectionLimits limits;
  limits.workers = kWorkers;
  limits.idle_time = std::chrono::seconds(2);
  limits.read_gap = std::chrono::seconds(2);
  limits.max_body_bytes = settings.max_body_bytes;
  limits.answer_bytes_per_second = settings.answer_bytes_per_second;
  limits.send_buffer_bytes = static_cast<int>(settings.send_buffer_bytes);
  limits.max_unsent_answer_bytes = settings.unsent_answer_bytes;
  limits.max_unsent_answer_bytes_per_address = settings.unsent_answer_bytes_per_client;
  limits.max_waiting_readers = settings.waiting_readers;
  limits.max_waiting_bytes = settings.waiting_bytes;
  limits.max_connections = connection_files();
  limits.max_connections_per_address = settings.connections_per_client;
  const RateLimit& floor = settings.body_min_rate;
  limits.body_bytes_per_window = static_cast<size_t>(floor.burst);
  if (floor.burst > 0) {
    limits.body_window =
        std::chrono::milliseconds(static_cast<int64_t>(1000 * floor.burst / floor.per_second));
  }
  return limits;
}

void configure_connections(httplib::Server& server) {
  constexpr time_t kWriteStallSeconds = 10;
  constexpr size_t kRequestsPerConnection = 100;
  server.set_keep_alive_max_count(kRequestsPerConnection);
  server.set_write_timeout(kWriteStallSeconds, 0);
}

void sweep_everything(Service& service, const std::stop_token& stop) {
  sweep_old_telemetry(service, stop);
  sweep_expired_links(service, stop);
  sweep_known_clients(service, stop);
  sweep_spent_sessions(service, stop);
}

// Serves until `stop` is requested; the exit status.
int listen_until_stopped(Service& service, const Settings& settings, const std::stop_token& stop) {
  // Room for a burst of many clients' connections while the loop takes them.
  constexpr int kListenBacklog = 4096;
  BoundedServer server(connection_limits(settings));
  configure_connections(server);
  server.set_ranged_paths([](std::string_view path) { return !is_api_path(path); });
  server.set_pre_routing_handler([&service](const httplib::Request& q, httplib::Response& r) {
    return before_routing(service, q, r);
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [&service](const httplib::Request& q, httplib::Response& r) {
        return on_error(service, q, r);
      }));
  server.set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        log(LogLevel::error, kLogTargetBackend, "[MORV] {} {} failed: {}", request.method,
            request.path, what);
        send_json(response, 500, R"({"error":"Internal Server Error"})");
      });
  register_auth_routes(server, service);
  register_table_routes(server, service);
  register_api_routes(server, service);
  register_organization_routes(server, service);
  if (!settings.web_root.empty() && !server.set_mount_point("/", settings.web_root)) {
    log(LogLevel::error, kLogTargetBackend, "[MORV] MORV_BACKEND_WEB_ROOT {} is not a folder",
        settings.web_root);
    return 1;
  }

  // The packaged library listens with a backlog of 5, too short for a page's burst of parallel
  // requests; listening again on the bound socket raises it.
  int listening_socket = -1;
  server.set_socket_options([&listening_socket](socket_t sock) {
    // Another program's connections in TIME_WAIT on the port do not keep the service from it.
    // The library's default, SO_REUSEPORT, is left off: with it a second service could listen on
    // the same port and take half of the first one's connections.
    constexpr int kYes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &kYes, sizeof kYes);
    // A connection reaches accept, and the loop, only once its first bytes have come.
    constexpr int kDeferAcceptSeconds = 2;
    ::setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds,
                 sizeof kDeferAcceptSeconds);
    listening_socket = sock;
  });
  errno = 0;
  if (!server.bind_to_port(settings.host, settings.port) ||
      ::listen(listening_socket, kListenBacklog) != 0) {
    const int reason = errno;
    log(LogLevel::error, kLogTargetBackend, "[MORV] cannot listen on {}:{}: {}", settings.host,
        settings.port, reason != 0 ? std::strerror(reason) : "the address could not be resolved");
    return 1;
  }

  // The library's stop does nothing until its accept loop runs, so a stop that comes just before
  // is taken up as the loop makes its queue, once it runs.
  std::atomic<bool> stopped = false;
  const auto stop_once = [&server, &stopped] {
    if (!stopped.exchange(true)) server.stop();
  };
  server.new_task_queue = [&stop, &stop_once, make_queue = std::move(server.new_task_queue)] {
    httplib::TaskQueue* queue = make_queue();
    if (stop.stop_requested()) stop_once();
    return queue;
  };
  const std::stop_callback stop_server(stop, [&server, &stop_once] {
    if (server.is_running()) stop_once();
  });
  if (stop.stop_requested()) return 0;
  log(LogLevel::info, kLogTargetBackend, "[MORV] listening on {}:{}", settings.host, settings.port);
  std::cout << "morv-backend listening on " << settings.host << ":" << settings.port << std::endl;
  server.listen_after_bind();
  return 0;
}

int run(const Settings& settings, const std::stop_token& stop) {
  Service service{settings,
                  ConnectionPool(settings.database_url, settings.database_connections),
                  Outbox(settings.outbox_path),
                  {},
                  AuthGuard(settings)};
  auto tables = load_table_columns(service.pool);
  if (auto* error = std::get_if<std::string>(&tables)) {
    log(LogLevel::error, kLogTargetBackend, "[MORV] {}", *error);
    return 1;
  }
  service.tables = std::get<TableColumns>(std::move(tables));
  if (stop.stop_requested()) return 0;
  if (auto error = load_known_clients(service)) {
    log(LogLevel::error, kLogTargetBackend, "[MORV] {}; apply db/migrations first", *error);
    return 1;
  }
  // From here on every way out stores the known clients.
  int status = 0;
  sweep_everything(service, stop);
  if (!stop.stop_requested()) {
    const Periodic sweeper(std::chrono::hours(1), [&service](const std::stop_token& ending) {
      sweep_everything(service, ending);
    });
    // A crash loses the clients that signed in since the last of these; a stop loses none.
    const Periodic known_client_saver(std::chrono::seconds(10), [&service](const std::stop_token&) {
      save_known_clients(service);
    });
    status = listen_until_stopped(service, settings, stop);
  }
  save_known_clients(service);
  return status;
}

}  // namespace

}  // namespace morv::backend

int main() {
  const morv::backend::StopSignals stop_signals;
  morv::install_logger_from_env();
  auto settings = morv::backend::load_settings([](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
  if (auto* error = std::get_if<std::string>(&settings)) {
    std::cerr << "morv-backend: " << *error << std::endl;
    return 2;
  }
  return morv::backend::run(std::get<morv::backend::Settings>(settings), stop_signals.token());
}

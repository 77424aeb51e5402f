// An HTTP server whose connections get each request's head, and then its body, within a bounded
// time, and take each answer within a time sized to its length, so a client that trickles bytes
// either way loses its worker instead of holding it. Only so many workers wait on clients at
// once, and only so many connections of one address are served at once.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morv::backend {

struct ConnectionLimits {
  // From a connection's first byte, or from the end of the previous response on it.
  std::chrono::milliseconds head_time{5000};
  // A body gets this much plus its length (at most the largest allowed) at the slow rate.
  std::chrono::milliseconds body_base_time{5000};
  size_t body_bytes_per_second = 16 * 1024;
  // After one window, every window of a body must bring this many bytes (0: no floor), so a
  // trickle is cut off within two windows rather than at the body's deadline.
  std::chrono::milliseconds body_window{4000};
  size_t body_bytes_per_window = 4096;
  // Larger heads are refused, so a fast stream of header lines cannot grow without end.
  size_t max_head_bytes = 256 * 1024;
  // An answer gets this much plus its length at the slow rate, from its first byte written.
  std::chrono::milliseconds answer_base_time{5000};
  size_t answer_bytes_per_second = 64 * 1024;
  // What the kernel may hold of the answers not yet taken, per connection (it doubles this);
  // beyond it a slow reader's answer waits on the worker, under the answer's deadline.
  int send_buffer_bytes = 256 * 1024;
  // Workers that may wait at once for clients to take their answers' bytes; a connection that
  // would wait beyond them is closed, so readers that stall cannot take every worker.
  size_t max_waiting_writers = 48;
  // The same for clients whose request bytes have not come yet (a connection's wait for its
  // next request is not counted). While all are taken, a request may still wait this long in all
  // for its bytes, so a client that sends at once is served and one that trickles is not.
  size_t max_waiting_readers = 48;
  std::chrono::milliseconds slotless_wait{50};
  // Connections of one client address served at once (0: no limit); one more is closed at once.
  size_t max_connections_per_address = 32;
};

// How many connections each client address has open, for as long as one has any.
class ConnectionsByAddress {
 public:
  // Counts one more connection of `address`; false, counting nothing, when it has `max` (0: no
  // limit).
  bool add(const std::string& address, size_t max);
  void remove(const std::string& address);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, size_t> open_;
};

class BoundedServer : public httplib::Server {
 public:
  // Takes the post-routing handler for itself.
  explicit BoundedServer(ConnectionLimits limits = {});

  // The paths whose answers may be one byte range of the whole; every other answer, and any
  // request for several ranges, is answered whole.
  void set_ranged_paths(std::function<bool(std::string_view path)> ranged) {
    ranged_ = std::move(ranged);
  }

 private:
  // Serves one accepted connection to its close: the library's keep-alive loop, over a stream
  // whose reads fail once the current deadline has passed.
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::steady_clock::time_point body_deadline(const httplib::Request& request) const;
  void limit_ranges(httplib::Request& request) const;
  static void clamp_content_range(httplib::Response& response);

  ConnectionLimits limits_;
  std::function<bool(std::string_view)> ranged_;
  std::atomic<size_t> waiting_writers_{0};
  std::atomic<size_t> waiting_readers_{0};
  ConnectionsByAddress connections_;
};

}  // namespace morv::backend

// An HTTP server whose connections get each request's head, and then its body, within a bounded
// time, and take each answer within a time sized to its length, so a client that trickles bytes
// either way loses its worker instead of holding it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace morv::backend {

struct ConnectionLimits {
  // From a connection's first byte, or from the end of the previous response on it.
  std::chrono::milliseconds head_time{5000};
  // A body gets this much plus its length (at most the largest allowed) at the slow rate.
  std::chrono::milliseconds body_base_time{5000};
  size_t body_bytes_per_second = 16 * 1024;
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
};

}  // namespace morv::backend

// An HTTP server whose connections get each request's head, and then its body, within a bounded
// time, so a client that trickles bytes loses its worker instead of holding it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>

namespace morv::backend {

struct ConnectionLimits {
  // From a connection's first byte, or from the end of the previous response on it.
  std::chrono::milliseconds head_time{5000};
  // A body gets this much plus its length (at most the largest allowed) at the slow rate.
  std::chrono::milliseconds body_base_time{5000};
  size_t body_bytes_per_second = 16 * 1024;
  // Larger heads are refused, so a fast stream of header lines cannot grow without end.
  size_t max_head_bytes = 256 * 1024;
};

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(ConnectionLimits limits = {}) : limits_(limits) {}

 private:
  // Serves one accepted connection to its close: the library's keep-alive loop, over a stream
  // whose reads fail once the current deadline has passed.
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::steady_clock::time_point body_deadline(const httplib::Request& request) const;

  ConnectionLimits limits_;
};

}  // namespace morv::backend

// An HTTP server whose connections get each request's head, and then its body, within a bounded
// time, and take each answer within a time sized to its length, so a client that trickles bytes
// either way loses its worker instead of holding it. Only so many workers wait on clients at
// once, and only so many connections of one address are served at once. A request cut off after
// its head is answered 408 (too slow) or 503 (no worker to wait for it).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
  // next request is not counted). While all are taken, a newcomer may take one's place
  // (WaitingReaders); failing that, a request may still wait this long in all for its bytes, so
  // a client that sends at once is served and one that trickles is not.
  size_t max_waiting_readers = 48;
  std::chrono::milliseconds slotless_wait{50};
  // Connections of one client address served at once (0: no limit); one more is closed at once.
  size_t max_connections_per_address = 32;
};

// How many connections, or waiting places, each client address holds, for as long as it holds
// any.
class CountsByAddress {
 public:
  // Counts one more for `address`; false, counting nothing, when it holds `max` (0: no limit).
  bool add(const std::string& address, size_t max = 0);
  void remove(const std::string& address);
  size_t held_by(const std::string& address);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, size_t> held_;
};

// The workers waiting at once for requests' bytes still to come, at most the limit. While all are
// taken, a newcomer takes the place of one whose address holds more than one place beyond the
// newcomer's own, so a few addresses cannot hold them all; failing that, of the one furthest
// behind the body rate floor, when the newcomer keeps up with it and that one does not. The one
// that loses its place has its connection shut for reading, which ends its wait at once.
class WaitingReaders {
 public:
  struct Reader {
    std::string address;
    int sock = -1;
    // The bytes it has had since its request's head, or its body, began.
    std::chrono::steady_clock::time_point since;
    uint64_t bytes = 0;
  };

  explicit WaitingReaders(const ConnectionLimits& limits);

  // A place for `reader`, by the id to give it up with; none when it gets none.
  std::optional<uint64_t> take(Reader reader);
  // False when another reader took the place meanwhile.
  bool give_up(uint64_t id);

 private:
  struct Place {
    uint64_t id;
    Reader reader;
  };

  // How much longer `reader` has taken for its bytes than they take at the floor (below zero: it
  // is ahead of it); zero when there is no floor.
  std::chrono::duration<double> behind(const Reader& reader,
                                       std::chrono::steady_clock::time_point now) const;
  // The place `newcomer` takes while every place is taken, if any.
  Place* place_for(const Reader& newcomer);

  size_t max_;
  double floor_bytes_per_second_;
  std::chrono::duration<double> keeping_up_;
  std::mutex mutex_;
  std::vector<Place> places_;
  CountsByAddress held_;
  uint64_t next_id_ = 0;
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
  WaitingReaders waiting_readers_{limits_};
  CountsByAddress connections_;
};

}  // namespace morv::backend

// An HTTP server whose connections hold no worker while their requests' bytes are still coming
// or their answers' bytes are still going. A loop over the waiting sockets (ConnectionLoop) reads
// each request whole, head and body, within bounded times and a body rate floor, and only then
// hands it to a worker. The worker writes what the socket takes at once and leaves the rest to the
// loop, which sends it as the socket drains, within a time sized to the answer's length; so a
// client that trickles bytes either way is cut off instead of holding anything for long. The rest
// is the answer's own body, taken over from the library's answer and never copied; a large file
// is sent from the file itself. Only so many requests wait for their bytes at once, the answers
// that fall behind the slow rate give way when their bytes pass a bound, and only so many
// connections of one address are open at once. A request cut off after its head is answered 408
// (too slow) or 503 (no place to wait in).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morv::backend {

class ConnectionLoop;
struct Connection;

struct ConnectionLimits {
  // Workers that answer requests once they have come whole.
  size_t workers = 192;
  // How long a connection may wait for its first request, or its next one.
  std::chrono::milliseconds idle_time{2000};
  // The longest gap between the bytes of one request.
  std::chrono::milliseconds read_gap{2000};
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
  // Largest body; a larger one is handed on at once for the library to refuse.
  size_t max_body_bytes = 1 << 20;
  // An answer gets this much plus its length at the slow rate, from its first byte written.
  std::chrono::milliseconds answer_base_time{5000};
  size_t answer_bytes_per_second = 64 * 1024;
  // The longest a client may take none of an answer's bytes.
  std::chrono::milliseconds write_gap{10000};
  // What the kernel may hold of the answers not yet taken, per connection (it doubles this).
  int send_buffer_bytes = 256 * 1024;
  // The bytes that answers not yet taken hold in memory, in all and for one client address (a
  // file's answer larger than kHeldFileBytes holds none: it is sent from the file). Past either,
  // the answers behind the slow rate give way, furthest behind first, their connections closed;
  // an answer that keeps up with the rate is never dropped, whatever its size.
  size_t max_unsent_answer_bytes = size_t{64} << 20;
  size_t max_unsent_answer_bytes_per_address = size_t{8} << 20;
  // Requests whose bytes are still coming (a head begun, or a body) kept at once. While all
  // places are taken, a newcomer may take one's place (WaitingReaders); failing that, it must
  // come whole within this short wait, so a client that sends at once is served and one that
  // trickles is not. A connection waiting for its next request holds no place.
  size_t max_waiting_readers = 1024;
  std::chrono::milliseconds placeless_wait{50};
  // The bytes those requests may hold at once; past it, the one that holds the most gives way,
  // or the newcomer when that is itself.
  size_t max_waiting_bytes = size_t{64} << 20;
  // Connections open at once, below the process's file limit; one more closes the connection
  // that has waited longest for its next request, or is itself closed when none waits.
  size_t max_connections = 4096;
  // Connections of one client address open at once (0: no limit); one more is closed at once.
  size_t max_connections_per_address = 32;
};

// When `bytes` begun at `start` are due: after `base`, at `bytes_per_second`.
std::chrono::steady_clock::time_point paced_deadline(std::chrono::steady_clock::time_point start,
                                                     std::chrono::milliseconds base, uint64_t bytes,
                                                     size_t bytes_per_second);

// A served file's answer up to this size is held whole, as the library read it (compressed when
// the client asks); a larger one is never read into memory: it is sent from the file,
// uncompressed, as its client takes it.
constexpr size_t kHeldFileBytes = 256 * 1024;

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

// The requests waiting at once for bytes still to come, at most the limit. While all places are
// taken, a newcomer takes the place of one whose address holds more than one place beyond the
// newcomer's own, so a few addresses cannot hold them all; failing that, of the one furthest
// behind the body rate floor, when the newcomer keeps up with it and that one does not.
class WaitingReaders {
 public:
  struct Reader {
    std::string address;
    int sock = -1;
    // The bytes it has had since its request's head, or its body, began.
    std::chrono::steady_clock::time_point since;
    uint64_t bytes = 0;
  };
  struct Taken {
    uint64_t id = 0;
    // The socket of the reader that lost its place to this one, if one did.
    std::optional<int> displaced;
  };

  explicit WaitingReaders(const ConnectionLimits& limits);

  // A place for `reader`, by the id to give it up with; none when it gets none.
  std::optional<Taken> take(Reader reader);
  // What the holder of place `id` has had since its head, or its body, began.
  void progress(uint64_t id, std::chrono::steady_clock::time_point since, uint64_t bytes);
  // False when another reader took the place meanwhile.
  bool give_up(uint64_t id);

 private:
  // How much longer `reader` has taken for its bytes than they take at the floor (below zero: it
  // is ahead of it); zero when there is no floor.
  std::chrono::duration<double> behind(const Reader& reader,
                                       std::chrono::steady_clock::time_point now) const;
  // The id of the place `newcomer` takes while every place is taken, if any.
  std::optional<uint64_t> place_for(const Reader& newcomer);

  size_t max_;
  double floor_bytes_per_second_;
  std::chrono::duration<double> keeping_up_;
  std::unordered_map<uint64_t, Reader> places_;
  CountsByAddress held_;
  uint64_t next_id_ = 0;
};

// The bytes that answers not yet taken by their sockets hold in memory, counted for every
// connection that holds some, in all and by client address. Past a bound, the answers behind the
// slow answer rate (that have sent less than the rate allows for the time since they began) give
// way, furthest behind first, until the new bytes fit. An answer that keeps up is never dropped:
// when none is behind, the bytes are held past the bound, so memory beyond it is held only by
// clients that take at least the slow rate. A dropped answer's connection is closed: by its
// worker at its next write, or by the loop, which is woken for it.
class UnsentAnswers {
 public:
  struct Answer {
    uint64_t connection = 0;  // unique for the server's life, unlike a socket's number
    int sock = -1;
    std::string address;
    std::chrono::steady_clock::time_point start;
    uint64_t sent = 0;  // what the socket has taken so far
  };

  UnsentAnswers(const ConnectionLimits& limits, std::function<void()> wake_loop);

  // `answer` now holds `held` bytes; false when it has been dropped, to make room for these or
  // for others' bytes, and then it holds nothing.
  bool hold(const Answer& answer, size_t held);
  bool dropped(uint64_t connection);
  // The connections and sockets of the answers dropped since the last call.
  std::vector<std::pair<uint64_t, int>> take_dropped();
  // The connection closes, or its answer is given up.
  void forget(uint64_t connection);

 private:
  struct Kept {
    Answer answer;
    size_t bytes = 0;
  };
  // When the answer's sent bytes were due at the slow rate: before now, it is behind.
  std::chrono::steady_clock::time_point on_pace(const Answer& answer) const;
  // Drops answers behind the rate, furthest first (of `address` only, if given), until `more`
  // bytes of `self` fit in `max`; false when `self` is the one to give way.
  bool make_room(const Kept& self, size_t more, size_t held, size_t max,
                 const std::string* address);
  void drop(std::unordered_map<uint64_t, Kept>::iterator kept);
  void count(Kept& kept, size_t bytes);
  void uncount(Kept& kept, size_t bytes);

  size_t max_bytes_;
  size_t max_bytes_per_address_;
  size_t bytes_per_second_;
  std::function<void()> wake_loop_;
  std::mutex mutex_;
  std::unordered_map<uint64_t, Kept> kept_;
  std::unordered_map<std::string, size_t> by_address_;
  size_t bytes_ = 0;
  std::unordered_map<uint64_t, int> dropped_;  // until forgotten
  std::vector<std::pair<uint64_t, int>> to_close_;
};

// The stream a worker answers one request through (connections.cpp).
class AnswerStream;

class BoundedServer : public httplib::Server {
 public:
  // Takes the post-routing handler and the task queue for itself; `limits.max_body_bytes` also
  // sets the library's payload limit.
  explicit BoundedServer(ConnectionLimits limits = {});
  ~BoundedServer() override;

  // Runs `handler` before anything else answers a request, the mounts' large files included.
  BoundedServer& set_pre_routing_handler(HandlerWithResponse handler) {
    before_routing_ = std::move(handler);
    return *this;
  }

  // The paths whose answers may be one byte range of the whole; every other answer, and any
  // request for several ranges, is answered whole.
  void set_ranged_paths(std::function<bool(std::string_view path)> ranged) {
    ranged_ = std::move(ranged);
  }

  // Serves the files of `dir` at `mount_point`, as the library's own does, a large one from the
  // file itself.
  bool set_mount_point(const std::string& mount_point, const std::string& dir,
                       httplib::Headers headers = {});

 private:
  struct Mount {
    std::string point;
    std::string dir;
    httplib::Headers headers;
  };
  struct ServedFile {
    std::string path;
    uint64_t bytes = 0;
    const Mount* mount = nullptr;
  };

  // Hands an accepted connection to the loop, on the accepting thread.
  bool process_and_close_socket(socket_t sock) override;
  // Answers the request that the loop has read whole; whether the connection may be kept.
  bool serve(Connection& connection);

  void limit_ranges(httplib::Request& request) const;
  // Notes on `stream` the large file that a GET or HEAD asks for, with its range.
  void find_large_file(httplib::Request& request, AnswerStream& stream) const;
  // Answers with the large file that `stream` notes, if any; whether it did.
  static bool answer_large_file(AnswerStream& stream, httplib::Response& response);
  static void clamp_content_range(httplib::Response& response);
  // The regular file a GET of `path` is answered with, found as the library finds it.
  std::optional<ServedFile> served_file(const std::string& path) const;
  // Gives the answer's body, or its part of a large file, to the stream that sends it, instead
  // of the library.
  static void take_body(AnswerStream& stream, httplib::Response& response);
  // The stream answering `request`; none before the library has read the request's head.
  AnswerStream* answering(const httplib::Request& request);

  ConnectionLimits limits_;
  std::function<bool(std::string_view)> ranged_;
  HandlerWithResponse before_routing_;
  std::vector<Mount> mounts_;
  // The library's handlers see a request and its answer, not the stream it goes out on.
  std::mutex answering_mutex_;
  std::unordered_map<const httplib::Request*, AnswerStream*> answering_;
  // Lives while the server listens.
  std::unique_ptr<ConnectionLoop> loop_;
};

}  // namespace morv::backend

// The thread that owns accepted connections while they wait for their requests' bytes, or for
// their clients to take an answer's: one epoll set over their sockets, with each request's
// deadlines, gaps and body floor kept here, so that no worker is held by a connection that is
// idle, whose request is still coming, or whose client does not read. A request that has come
// whole is handed to a worker; after its answer the connection comes back, and the loop sends
// what the socket did not take at once before it reads the next request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend/answer_rest.h"
#include "backend/connections.h"
#include "backend/request_framing.h"

namespace morv::backend {

// One open connection, as the worker that answers its request sees it. It closes its socket
// when it goes.
struct Connection {
  Connection(int sock, std::string address, uint64_t id, UnsentAnswers& unsent_answers)
      : sock(sock), address(std::move(address)), id(id), unsent_answers(unsent_answers) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends what the socket takes now of `unsent`, never waiting, and counts what it still holds
  // against the bounds on unsent bytes; false when the connection has failed or the answer has
  // been dropped.
  bool send_unsent();
  bool all_sent() const { return unsent.empty(); }

  int sock;
  std::string address;
  uint64_t id;
  UnsentAnswers& unsent_answers;
  // Bytes read and not yet served: the request handed on runs from `request_start` (after the
  // empty lines before it) to `request_end`, and what follows it is the start of the next one.
  std::string buffer;
  size_t request_start = 0;
  size_t request_end = 0;
  size_t requests_served = 0;
  // The request handed on is the last: it was cut short (too large, malformed) or the client
  // has closed its end.
  bool close_after = false;
  // The answer's rest that the socket has not taken yet, when the answer began, what of it has
  // been sent, and the time by which all of it must have been taken.
  AnswerRest unsent;
  std::chrono::steady_clock::time_point answer_start{};
  uint64_t answer_sent = 0;
  std::chrono::steady_clock::time_point answer_deadline{};
};

class ConnectionLoop {
 public:
  // Answers the request in a connection's buffer, on a worker; whether the connection is kept.
  using Serve = std::function<bool(Connection&)>;

  ConnectionLoop(const ConnectionLimits& limits, Serve serve);
  // Stops waiting, lets the workers finish the requests handed to them, and closes every
  // connection.
  ~ConnectionLoop();
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Takes an accepted socket from `address`, from any thread; one beyond the address's share is
  // closed.
  void add(int sock, std::string address);

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { idle, head, body, serving, writing };
  enum class Refusal { too_slow, busy, malformed };
  enum class Progress { gone, coming, whole };

  struct Entry {
    Entry(int sock, std::string address, uint64_t id, UnsentAnswers& unsent_answers)
        : connection(sock, std::move(address), id, unsent_answers) {}
    Connection connection;
    Phase phase = Phase::idle;
    Clock::time_point idle_until{};  // for the next request's first byte
    Clock::time_point deadline{};    // of the head, then of the body
    Clock::time_point last_read{};
    Clock::time_point last_written{};  // while the loop sends the rest of an answer
    Clock::time_point window_end{};
    size_t window_bytes = 0;
    // Since the head, or the body, began (the places' measure of keeping up).
    Clock::time_point progress_since{};
    std::optional<uint64_t> place;
    Clock::time_point placeless_until{};  // without a place, the request must be whole by then
    HeadScan head_scan;
    size_t head_bytes = 0;  // up to the end of the head, with the empty lines before it
    RequestHead head;
    ChunkedBody chunked;
    size_t charged = 0;  // of the bytes counted against the bound on waiting bytes
    bool kept = false;   // whether the next request is read once the answer is sent
  };

  void run();
  void wake();
  void take_new_and_answered();
  void close_dropped();
  void admit(int sock, std::string address, Clock::time_point now);
  void start_waiting(Entry& entry, Clock::time_point now);
  void on_readable(Entry& entry, Clock::time_point now);
  // Moves a request on with what has come: whether it is now whole, or the entry is gone.
  Progress advance(Entry& entry, Clock::time_point now);
  bool start_body(Entry& entry, Clock::time_point now);
  void hand_on(Entry& entry);
  void on_answered(Entry& entry, Clock::time_point now);
  void on_writable(Entry& entry, Clock::time_point now);
  // Reads the connection's next request, or closes it when it is not kept.
  void read_next(Entry& entry, Clock::time_point now);
  // Whether `entry`'s timers still hold at `now`; cuts it off when not. Notes when it is due next.
  bool check_timers(Entry& entry, Clock::time_point now);
  void sweep(Clock::time_point now);
  // Whether `entry` got a place; one it took from another cuts that one off.
  bool take_place(Entry& entry, Clock::time_point now);
  void wait_for_rest(Entry& entry, Clock::time_point now, size_t so_far);
  void give_up_place(Entry& entry);
  // Counts `more` bytes of `entry` against the bound, making room by cutting off the request that
  // holds the most; false when `entry` is the one that must give way.
  bool charge(Entry& entry, size_t more);
  void uncharge(Entry& entry);
  void cut(Entry& entry, Refusal why);
  void close(Entry& entry);
  void due_by(Clock::time_point when);

  ConnectionLimits limits_;
  Serve serve_;
  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> added_;  // under mutex_
  std::vector<int> answered_;                       // under mutex_
  bool stopping_ = false;                           // under mutex_
  CountsByAddress per_address_;
  UnsentAnswers unsent_answers_;  // before the workers, which use it
  // The rest belongs to the loop's thread.
  std::unordered_map<int, std::unique_ptr<Entry>> entries_;
  WaitingReaders places_;
  size_t waiting_bytes_ = 0;
  uint64_t next_connection_id_ = 0;
  Clock::time_point next_due_ = Clock::time_point::max();
  Clock::time_point last_sweep_{};
  httplib::ThreadPool workers_;
  std::thread thread_;  // last: it starts once the members it uses are made
};

}  // namespace morv::backend

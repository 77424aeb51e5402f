// Whose turn it is at the password hashes. Requests wait in two lanes that take turns: an
// account's own (its known clients and its signed-in sessions, one place per account) and
// everyone else's (one place per client address). A lane serves its places in the order they
// came, so a flood from many addresses or many accounts waits beside a newcomer rather than ahead
// of it for ever, and a request that waits too long gives up its place.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace morv::backend {

enum class HashLane { own, other };

// The bookkeeping alone: places, the lines waiting in each lane and the slots, without locking
// or waiting, so that each decision can be checked step by step.
class HashTurns {
 public:
  using Ticket = uint64_t;

  // `places` per lane: requests that may hold one at once, waiting or hashing; 0 bounds neither
  // the lane nor the places of one key.
  HashTurns(size_t slots, std::array<size_t, 2> places);

  // A place for a request under `key` (an account or a client address); none when the key holds
  // one already or the lane is full.
  std::optional<Ticket> enter(HashLane lane, std::string_view key);
  // The ticket wants a slot: true when it has one at once, otherwise it waits in its lane.
  bool ask(Ticket ticket);
  // The ticket gives up its place, with its slot or its wait; answers the waiting ticket that
  // takes the slot it freed.
  std::optional<Ticket> leave(Ticket ticket);

  size_t waiting(HashLane lane) const { return lines_[index(lane)].size(); }

 private:
  struct Holder {
    HashLane lane;
    std::string key;
    bool hashing = false;
  };
  static size_t index(HashLane lane) { return lane == HashLane::own ? 0 : 1; }
  std::optional<Ticket> next_in_line();

  size_t free_slots_;
  std::array<size_t, 2> places_;
  Ticket next_ticket_ = 1;
  std::unordered_map<Ticket, Holder> holders_;
  std::array<std::unordered_set<std::string>, 2> keys_;  // the keys holding a place, per lane
  std::array<size_t, 2> taken_{};
  std::array<std::deque<Ticket>, 2> lines_;
  HashLane served_next_ = HashLane::own;  // when both lanes wait
};

// The same for the request threads: a place is held for the request's life, and a turn is
// waited for with a bound.
class HashQueue {
 public:
  HashQueue(size_t slots, std::array<size_t, 2> places, std::chrono::milliseconds longest_wait);

  class Place {
   public:
    Place() = default;
    Place(HashQueue& queue, HashTurns::Ticket ticket) : queue_(&queue), ticket_(ticket) {}
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    ~Place() { leave(); }

    explicit operator bool() const { return queue_ != nullptr; }
    // Waits for a slot, which is then held until the place is given up. False when none came
    // within the longest wait: the place is given up then.
    bool take_turn();

   private:
    void leave();

    HashQueue* queue_ = nullptr;
    HashTurns::Ticket ticket_ = 0;
  };

  // Empty when the key holds a place already or the lane is full.
  [[nodiscard]] Place enter(HashLane lane, std::string_view key);

 private:
  struct Waiter {
    std::condition_variable granted_cv;
    bool granted = false;
  };
  void leave(HashTurns::Ticket ticket);

  std::chrono::milliseconds longest_wait_;
  std::mutex mutex_;
  HashTurns turns_;
  std::unordered_map<HashTurns::Ticket, Waiter*> waiters_;
};

}  // namespace morv::backend

// Whose turn it is at the password hashes. Requests wait in two lanes that take turns: an
// account's own (its known clients and its signed-in sessions, one place per account) and
// everyone else's (one place per client address). Everyone else's lane serves its places in the
// order they came, so a flood from many addresses waits beside a newcomer rather than ahead of it
// for ever, and a request that waits too long gives up its place. The accounts' own lane goes by
// each account's recent turns instead: while its places are all taken, a request whose account
// had fewer takes the place of a waiting one whose account had the most, and the first of those
// whose accounts had the fewest is served first, so that accounts that sign in all the time
// cannot keep out one that signs in now and then. Among equal counts the newcomer and the waiting
// are alike: a random one of them goes without a place, so that an owner among thousands of
// rarely used accounts (all of them with no turns to tell them apart) still gets its share.
// Addresses are not counted that way: a flood has ever new ones, each with no turns, which would
// push out anyone who had one.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morv::backend {

enum class HashLane { own, other };

// The bookkeeping alone: places, the lines waiting in each lane, the hashers (hashes computed at
// once) and the accounts' recent turns, without locking, waiting or a clock, so that each decision
// can be checked step by step.
class HashTurns {
 public:
  using Ticket = uint64_t;

  // Accounts whose recent turns in their own lane are remembered. A turn adds kTurnWeight to its
  // account's count, and every count is halved now and then (HashQueue: every
  // kRecentTurnsHalfLife), so that a turn is forgotten only after eleven halvings, and an account
  // that had one a while ago still counts more than one that had none. A new account past the
  // bound takes the memory of the one with the lowest count.
  static constexpr size_t kRecentTurnKeys = 4096;
  static constexpr uint32_t kTurnWeight = 1024;

  // `places` per lane: requests that may hold one at once, waiting or hashing; 0 bounds neither
  // the lane nor the places of one key. `seed` chooses among equals.
  HashTurns(size_t hashers, std::array<size_t, 2> places, uint32_t seed = std::random_device()());

  struct Entry {
    std::optional<Ticket> ticket;     // none when the key holds a place already, or none is free
    std::optional<Ticket> displaced;  // the waiting holder whose place the ticket took
  };
  // A place for a request under `key`. In a full own lane it takes the place of a waiting holder
  // (not yet hashing) whose account had the most recent turns, a random one of them, when that is
  // more than `key` had; when it is as many, the newcomer and each of them are as likely to be the
  // one without a place.
  Entry enter(HashLane lane, std::string_view key);

  enum class Turn {
    now,    // a hasher is the ticket's until it leaves
    later,  // it waits in its lane's line
    lost,   // another request took its place
  };
  Turn ask(Ticket ticket);
  // The ticket gives up its place, with its hasher or its wait; answers the waiting ticket that
  // takes the hasher it freed.
  std::optional<Ticket> leave(Ticket ticket);

  // Halves every account's count of recent turns; one left with none is forgotten.
  void halve_recent_turns();
  uint32_t recent_turns(std::string_view account) const;

  size_t waiting(HashLane lane) const { return lines_[index(lane)].size(); }

 private:
  struct Holder {
    HashLane lane;
    std::string key;
    bool hashing = false;
  };
  static size_t index(HashLane lane) { return lane == HashLane::own ? 0 : 1; }
  std::optional<Ticket> next_in_line();
  std::optional<Ticket> displaceable(uint32_t newcomer_turns);
  void start_hashing(Holder& holder);
  void remove(Ticket ticket);

  size_t free_hashers_;
  std::array<size_t, 2> places_;
  Ticket next_ticket_ = 1;
  std::unordered_map<Ticket, Holder> holders_;
  // The ticket of each key holding a place, per bounded lane.
  std::array<std::unordered_map<std::string, Ticket>, 2> keys_;
  std::array<size_t, 2> taken_{};
  std::array<std::deque<Ticket>, 2> lines_;
  std::unordered_map<std::string, uint32_t> recent_;  // the own lane's accounts
  HashLane served_next_ = HashLane::own;              // when both lanes wait
  std::minstd_rand random_;
};

// The same for the request threads: a place is held for the request's life, and a turn is
// waited for with a bound.
class HashQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // How fast the accounts' recent turns are forgotten: one that hashed once a second a minute ago
  // counts as one that hashes once every two seconds.
  static constexpr std::chrono::seconds kRecentTurnsHalfLife{60};

  HashQueue(size_t hashers, std::array<size_t, 2> places, std::chrono::milliseconds longest_wait);

  class Place {
   public:
    Place() = default;
    Place(HashQueue& queue, HashTurns::Ticket ticket) : queue_(&queue), ticket_(ticket) {}
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    ~Place() { leave(); }

    explicit operator bool() const { return queue_ != nullptr; }
    // Waits for a hasher, which is then held until the place is given up. False when none came
    // within the longest wait, or another request took the place: the place is given up then.
    bool take_turn();

   private:
    void leave();

    HashQueue* queue_ = nullptr;
    HashTurns::Ticket ticket_ = 0;
  };

  // Empty when the key holds a place already or the lane is full.
  [[nodiscard]] Place enter(HashLane lane, std::string_view key,
                            Clock::time_point now = Clock::now());

 private:
  struct Waiter {
    std::condition_variable answered_cv;
    std::optional<bool> granted;  // false: its place was taken
  };
  void leave(HashTurns::Ticket ticket);

  std::chrono::milliseconds longest_wait_;
  std::mutex mutex_;
  HashTurns turns_;
  Clock::time_point next_halving_;
  std::unordered_map<HashTurns::Ticket, Waiter*> waiters_;
};

}  // namespace morv::backend

/*
 * Rations a fixed number of hashers between two lanes. HashTurns is unlocked bookkeeping: a lane
 * with a nonzero place cap holds at most that many tickets and one per key, while a cap of 0
 * admits any number and tracks no keys. Own-lane keys earn recent-turn counts that are
 * periodically halved. HashQueue guards HashTurns with its mutex, runs the halving schedule and
 * blocks threads on per-ticket Waiters. A Place is entered, then take_turn waits up to
 * longest_wait for a hasher, and leaving hands that hasher straight to the next in line. Lanes
 * alternate when both have waiters, and in the own lane the key with the fewest recent turns goes
 * first.
 */
#include "backend/hash_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace morv::backend {

HashTurns::HashTurns(size_t hashers, std::array<size_t, 2> places, uint32_t seed)
    : free_hashers_(hashers), places_(places), random_(seed) {}

uint32_t HashTurns::recent_turns(std::string_view key) const {
  const auto found = recent_.find(std::string(key));
  return found == recent_.end() ? 0 : found->second;
}

void HashTurns::halve_recent_turns() {
  for (auto entry = recent_.begin(); entry != recent_.end();) {
    // A count of 1 halves to 0 and its key is erased, so the map holds only keys with turns.
    entry = (entry->second /= 2) == 0 ? recent_.erase(entry) : std::next(entry);
  }
}

// Only own-lane holders still waiting count, and only those with at least the newcomer's turns.
// Example: newcomer 2, holders 2 and 2 gives three candidates, so one time in three nothing is
// displaced. A holder with 5 is displaced for certain. Holders all below 2 leave only the
// newcomer, so nothing is displaced.
std::optional<HashTurns::Ticket> HashTurns::displaceable(uint32_t newcomer_turns) {
  std::vector<Ticket> most;
  uint32_t most_turns = newcomer_turns;
  for (const auto& [key, ticket] : keys_[index(HashLane::own)]) {
    if (holders_.at(ticket).hashing) continue;
    const uint32_t turns = recent_turns(key);
    if (turns > most_turns) {
      most.clear();
      most_turns = turns;
    }
    if (turns == most_turns) most.push_back(ticket);
  }
  // With as many turns as those holders, the newcomer is one more of them.
  const size_t candidates = most.size() + (most_turns == newcomer_turns ? 1 : 0);
  if (candidates == 0) return std::nullopt;
  const size_t chosen = std::uniform_int_distribution<size_t>(0, candidates - 1)(random_);
  if (chosen == most.size()) return std::nullopt;
  return most[chosen];
}

HashTurns::Entry HashTurns::enter(HashLane lane, std::string_view key) {
  const size_t i = index(lane);
  Entry entry;
  if (places_[i] > 0) {
    // A key already holding a place in a capped lane gets no second one.
    if (keys_[i].contains(std::string(key))) return entry;
    if (taken_[i] >= places_[i]) {
      if (lane == HashLane::own) entry.displaced = displaceable(recent_turns(key));
      // The other lane never displaces; a full lane simply refuses.
      if (!entry.displaced) return entry;
      remove(*entry.displaced);
    }
  }
  // The caller must wake the displaced holder, which HashQueue::enter does.
  ++taken_[i];
  const Ticket ticket = next_ticket_++;
  holders_.emplace(ticket, Holder{lane, std::string(key)});
  if (places_[i] > 0) keys_[i].emplace(key, ticket);
  entry.ticket = ticket;
  return entry;
}

void HashTurns::start_hashing(Holder& holder) {
  holder.hashing = true;
  if (holder.lane != HashLane::own) return;
  // The map is bounded: a new key past kRecentTurnKeys evicts the key with the fewest turns.
  if (recent_.size() >= kRecentTurnKeys && !recent_.contains(holder.key)) {
    recent_.erase(std::min_element(recent_.begin(), recent_.end(),
                                   [](auto& a, auto& b) { return a.second < b.second; }));
  }
  recent_[holder.key] += kTurnWeight;
}

HashTurns::Turn HashTurns::ask(Ticket ticket) {
  const auto found = holders_.find(ticket);
  // A displaced ticket is no longer held, so its next ask loses.
  if (found == holders_.end()) return Turn::lost;
  Holder& holder = found->second;
  if (free_hashers_ == 0) {
    // The caller must wait under the same lock until leave hands it a hasher.
    lines_[index(holder.lane)].push_back(ticket);
    return Turn::later;
  }
  --free_hashers_;
  start_hashing(holder);
  return Turn::now;
}

std::optional<HashTurns::Ticket> HashTurns::next_in_line() {
  const size_t first = index(served_next_);
  const size_t lane = lines_[first].empty() ? 1 - first : first;
  if (lines_[lane].empty()) return std::nullopt;
  // Whichever lane was served, the other goes first next time.
  served_next_ = lane == 0 ? HashLane::other : HashLane::own;
  auto& line = lines_[lane];
  auto next = line.begin();
  if (lane == index(HashLane::own)) {
    // The first of those whose keys had the fewest recent turns.
    next = std::min_element(line.begin(), line.end(), [this](Ticket a, Ticket b) {
      return recent_turns(holders_.at(a).key) < recent_turns(holders_.at(b).key);
    });
  }
  const Ticket ticket = *next;
  line.erase(next);
  // The freed hasher passes straight to this ticket; free_hashers_ is not touched.
  start_hashing(holders_.at(ticket));
  return ticket;
}

// The ticket must be held; the lookup is not checked.
void HashTurns::remove(Ticket ticket) {
  const auto found = holders_.find(ticket);
  const size_t i = index(found->second.lane);
  --taken_[i];
  if (places_[i] > 0) keys_[i].erase(found->second.key);
  if (!found->second.hashing) std::erase(lines_[i], ticket);
  holders_.erase(found);
}

std::optional<HashTurns::Ticket> HashTurns::leave(Ticket ticket) {
  const auto found = holders_.find(ticket);
  if (found == holders_.end()) return std::nullopt;
  const bool hashing = found->second.hashing;
  remove(ticket);
  if (!hashing) return std::nullopt;
  const auto next = next_in_line();
  // With no one in line, the hasher returns to the free count.
  if (!next) ++free_hashers_;
  return next;
}

HashQueue::HashQueue(size_t hashers, std::array<size_t, 2> places,
                     std::chrono::milliseconds longest_wait)
    : longest_wait_(longest_wait),
      turns_(hashers, places),
      next_halving_(Clock::now() + kRecentTurnsHalfLife) {}

HashQueue::Place HashQueue::enter(HashLane lane, std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // After a long quiet every count has reached none: 32 halvings forget them all.
  for (int halvings = 0; now >= next_halving_ && halvings < 32; ++halvings) {
    turns_.halve_recent_turns();
    next_halving_ += kRecentTurnsHalfLife;
  }
  // Still behind after 32 halvings, the schedule restarts from now instead of replaying.
  if (now >= next_halving_) next_halving_ = now + kRecentTurnsHalfLife;
  const auto entry = turns_.enter(lane, key);
  if (entry.displaced) {
    // A displaced holder that is not waiting yet learns of it from its next ask, as lost.
    if (const auto waiter = waiters_.find(*entry.displaced); waiter != waiters_.end()) {
      waiter->second->granted = false;
      waiter->second->answered_cv.notify_one();
    }
  }
  if (!entry.ticket) return {};
  return Place(*this, *entry.ticket);
}

void HashQueue::leave(HashTurns::Ticket ticket) {
  std::lock_guard lock(mutex_);
  const auto next = turns_.leave(ticket);
  if (!next) return;
  // A ticket in line always has a Waiter, since take_turn registers it under the lock that ask
  // queued it under.
  Waiter* waiter = waiters_.at(*next);
  waiter->granted = true;
  waiter->answered_cv.notify_one();
}

HashQueue::Place::Place(Place&& other) noexcept
    : queue_(std::exchange(other.queue_, nullptr)), ticket_(other.ticket_) {}

HashQueue::Place& HashQueue::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    leave();
    queue_ = std::exchange(other.queue_, nullptr);
    ticket_ = other.ticket_;
  }
  return *this;
}

void HashQueue::Place::leave() {
  // exchange makes a second leave, or one after a move, do nothing.
  if (queue_) std::exchange(queue_, nullptr)->leave(ticket_);
}

bool HashQueue::Place::take_turn() {
  if (!queue_) return false;
  HashQueue& queue = *queue_;
  std::unique_lock lock(queue.mutex_);
  switch (queue.turns_.ask(ticket_)) {
    case HashTurns::Turn::now:
      return true;
    case HashTurns::Turn::lost:
      queue_ = nullptr;
      return false;
    case HashTurns::Turn::later:
      break;
  }
  Waiter waiter;
  queue.waiters_.emplace(ticket_, &waiter);
  waiter.answered_cv.wait_for(lock, queue.longest_wait_,
                              [&waiter] { return waiter.granted.has_value(); });
  queue.waiters_.erase(ticket_);
  // True only when a hasher was handed over; the caller then holds it until leave.
  if (waiter.granted.value_or(false)) return true;
  // Given up under the same lock, so that no hasher is handed to a waiter that has gone.
  if (!waiter.granted) queue.turns_.leave(ticket_);
  queue_ = nullptr;
  return false;
}

}  // namespace morv::backend

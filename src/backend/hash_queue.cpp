#include "backend/hash_queue.h"

#include <algorithm>
#include <utility>

namespace morv::backend {

HashTurns::HashTurns(size_t slots, std::array<size_t, 2> places)
    : free_slots_(slots), places_(places) {}

std::optional<HashTurns::Ticket> HashTurns::enter(HashLane lane, std::string_view key) {
  const size_t i = index(lane);
  if (places_[i] > 0) {
    if (taken_[i] >= places_[i] || !keys_[i].emplace(key).second) return std::nullopt;
  }
  ++taken_[i];
  const Ticket ticket = next_ticket_++;
  holders_.emplace(ticket, Holder{lane, std::string(key)});
  return ticket;
}

bool HashTurns::ask(Ticket ticket) {
  Holder& holder = holders_.at(ticket);
  if (free_slots_ == 0) {
    lines_[index(holder.lane)].push_back(ticket);
    return false;
  }
  --free_slots_;
  holder.hashing = true;
  return true;
}

std::optional<HashTurns::Ticket> HashTurns::next_in_line() {
  const size_t first = index(served_next_);
  const size_t lane = lines_[first].empty() ? 1 - first : first;
  if (lines_[lane].empty()) return std::nullopt;
  // Whichever lane was served, the other goes first next time.
  served_next_ = lane == 0 ? HashLane::other : HashLane::own;
  const Ticket ticket = lines_[lane].front();
  lines_[lane].pop_front();
  holders_.at(ticket).hashing = true;
  return ticket;
}

std::optional<HashTurns::Ticket> HashTurns::leave(Ticket ticket) {
  const auto found = holders_.find(ticket);
  if (found == holders_.end()) return std::nullopt;
  const Holder holder = std::move(found->second);
  holders_.erase(found);
  const size_t i = index(holder.lane);
  --taken_[i];
  if (places_[i] > 0) keys_[i].erase(holder.key);
  if (!holder.hashing) {
    std::erase(lines_[i], ticket);
    return std::nullopt;
  }
  const auto next = next_in_line();
  if (!next) ++free_slots_;
  return next;
}

HashQueue::HashQueue(size_t slots, std::array<size_t, 2> places,
                     std::chrono::milliseconds longest_wait)
    : longest_wait_(longest_wait), turns_(slots, places) {}

HashQueue::Place HashQueue::enter(HashLane lane, std::string_view key) {
  std::lock_guard lock(mutex_);
  const auto ticket = turns_.enter(lane, key);
  if (!ticket) return {};
  return Place(*this, *ticket);
}

void HashQueue::leave(HashTurns::Ticket ticket) {
  std::lock_guard lock(mutex_);
  const auto next = turns_.leave(ticket);
  if (!next) return;
  Waiter* waiter = waiters_.at(*next);
  waiter->granted = true;
  waiter->granted_cv.notify_one();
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
  if (queue_) std::exchange(queue_, nullptr)->leave(ticket_);
}

bool HashQueue::Place::take_turn() {
  if (!queue_) return false;
  HashQueue& queue = *queue_;
  std::unique_lock lock(queue.mutex_);
  if (queue.turns_.ask(ticket_)) return true;
  Waiter waiter;
  queue.waiters_.emplace(ticket_, &waiter);
  const bool granted =
      waiter.granted_cv.wait_for(lock, queue.longest_wait_, [&waiter] { return waiter.granted; });
  queue.waiters_.erase(ticket_);
  if (granted) return true;
  // Given up under the same lock, so that no slot is handed to a waiter that has gone.
  queue.turns_.leave(ticket_);
  queue_ = nullptr;
  return false;
}

}  // namespace morv::backend

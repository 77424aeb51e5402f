// The share of the accounts' own lane that owners get while many accounts of an attacker's keep
// it full, driving the lane's bookkeeping (HashTurns) directly on a simulated clock. RATE times a
// second on average (at random moments) the next of ACCOUNTS attacker accounts, in turn, asks for
// a place and a hash; every 5 s on average an owner that has had no recent turn does the same (a
// new account each time, as one of thousands of rarely used ones). The lane gets 2.4 hashes a
// second (4 hashers, 1.67 s a hash: its share beside the strangers' on a loaded machine), so its
// 32 places stay full; a request waits at most 20 s for its turn, and every count is halved each
// minute, as in the service. For each count of accounts it prints how many owners got a place
// and a hash, and how many of the attacker's requests got a hash.
//
//   morv_backend_lane_share_bench [SECONDS] [RATE] [ACCOUNTS...]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend/hash_queue.h"

namespace {

using morv::backend::HashLane;
using morv::backend::HashTurns;
using Ticket = HashTurns::Ticket;

constexpr size_t kHashers = 4;
constexpr size_t kPlaces = 32;
constexpr long kStepMs = 10;
constexpr long kHashMs = 1667;
constexpr long kLongestWaitMs = 20000;
constexpr long kHalfLifeMs = 60000;
constexpr long kOwnerEveryMs = 5000;

struct Shares {
  long attacker_requests = 0;
  int owners = 0;
  int owners_placed = 0;
  int owners_hashed = 0;
  long attacker_hashes = 0;
};

Shares simulate(long seconds, double rate, int accounts) {
  HashTurns turns(kHashers, {kPlaces, 0}, 1);
  std::unordered_map<Ticket, long> hashing_until;
  std::unordered_map<Ticket, long> waiting_until;
  std::unordered_set<Ticket> owners;
  Shares shares;
  const auto start_hash = [&](Ticket ticket, long now) {
    waiting_until.erase(ticket);
    hashing_until[ticket] = now + kHashMs;
    if (owners.erase(ticket) > 0) {
      ++shares.owners_hashed;
    } else {
      ++shares.attacker_hashes;
    }
  };
  const auto ask = [&](const std::string& key, long now, bool owner) {
    const auto entry = turns.enter(HashLane::own, key);
    if (entry.displaced) {
      waiting_until.erase(*entry.displaced);
      owners.erase(*entry.displaced);
    }
    if (!entry.ticket) return false;
    if (owner) owners.insert(*entry.ticket);
    if (turns.ask(*entry.ticket) == HashTurns::Turn::now) {
      start_hash(*entry.ticket, now);
    } else {
      waiting_until[*entry.ticket] = now + kLongestWaitMs;
    }
    return true;
  };
  // Arrivals at random moments, so that no phase of the hashes and the arrivals favours anyone.
  std::mt19937 random(2);
  std::exponential_distribution<double> attacker_gap(rate / 1000), owner_gap(1.0 / kOwnerEveryMs);
  double next_arrival = attacker_gap(random), next_owner = owner_gap(random);
  long next_halving = kHalfLifeMs;
  int next_account = 0;
  for (long now = 0; now < seconds * 1000; now += kStepMs) {
    for (auto it = hashing_until.begin(); it != hashing_until.end();) {
      if (it->second > now) {
        ++it;
        continue;
      }
      const Ticket done = it->first;
      it = hashing_until.erase(it);
      if (const auto next = turns.leave(done)) start_hash(*next, now);
    }
    for (auto it = waiting_until.begin(); it != waiting_until.end();) {
      if (it->second > now) {
        ++it;
        continue;
      }
      turns.leave(it->first);
      owners.erase(it->first);
      it = waiting_until.erase(it);
    }
    if (now >= next_halving) {
      turns.halve_recent_turns();
      next_halving += kHalfLifeMs;
    }
    for (; next_arrival <= now; next_arrival += attacker_gap(random)) {
      ask("attacker-" + std::to_string(next_account++ % accounts), now, false);
      ++shares.attacker_requests;
    }
    for (; next_owner <= now; next_owner += owner_gap(random)) {
      ++shares.owners;
      if (ask("owner-" + std::to_string(shares.owners), now, true)) ++shares.owners_placed;
    }
  }
  return shares;
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::atol(argv[1]) : 840;
  const double rate = argc > 2 ? std::atof(argv[2]) : 7.0;
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {40, 4200, 6000};
  if (seconds <= 0 || rate <= 0) {
    std::fprintf(stderr, "usage: %s [SECONDS] [RATE] [ACCOUNTS...]\n", argv[0]);
    return 2;
  }
  std::printf(
      "| attacker accounts | owners | got a place | got a hash | attacker's requests hashed |\n");
  std::printf("|---:|---:|---:|---:|---:|\n");
  for (int accounts : counts) {
    const Shares shares = simulate(seconds, rate, accounts);
    std::printf("| %d | %d | %d | %d | %ld of %ld |\n", accounts, shares.owners,
                shares.owners_placed, shares.owners_hashed, shares.attacker_hashes,
                shares.attacker_requests);
  }
  return 0;
}

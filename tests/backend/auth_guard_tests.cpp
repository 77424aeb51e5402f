// The turns at the password hashes and the known clients as storage keeps them, without a
// service: each step is checked as it is decided.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/auth_guard.h"
#include "backend/hash_queue.h"

namespace morv::backend {
namespace {

using Ticket = HashTurns::Ticket;
using Turn = HashTurns::Turn;
using namespace std::chrono_literals;

TEST(HashTurns, EachKeyHoldsOnePlaceAndEachLaneHasItsOwn) {
  // One hasher and two places in each lane; a 0, as used further down, sets no bound.
  HashTurns turns(1, {2, 2});
  const struct {
    HashLane lane;
    const char* key;
    bool placed;
    const char* why;
  } steps[] = {
      {HashLane::other, "10.0.0.1", true, "a first address"},
      {HashLane::other, "10.0.0.1", false, "one place per address"},
      {HashLane::other, "10.0.0.2", true, "another address"},
      {HashLane::other, "10.0.0.3", false, "the lane is full"},
      {HashLane::own, "10.0.0.3", true, "an account's own lane is not the others'"},
      {HashLane::own, "10.0.0.3", false, "one place per account"},
      {HashLane::own, "ben@example.com", true, "another account"},
  };
  std::vector<Ticket> others;
  for (const auto& step : steps) {
    // Only the ticket matters in this loop; what an entry displaced is checked further down.
    const auto ticket = turns.enter(step.lane, step.key).ticket;
    EXPECT_EQ(ticket.has_value(), step.placed) << step.why;
    if (ticket && step.lane == HashLane::other) others.push_back(*ticket);
  }
  const auto cy = turns.enter(HashLane::own, "cy@example.com");
  EXPECT_EQ(cy.ticket.has_value(), cy.displaced.has_value())
      << "a full own lane has a place only in a waiting holder's stead";
  // others.front() is the first address's ticket, so leaving frees that address's place in its
  // lane.
  turns.leave(others.front());
  EXPECT_TRUE(turns.enter(HashLane::other, "10.0.0.1").ticket) << "a place given up is free again";

  // With no bound, the same address is placed all 300 times: the loop requires that the
  // one-place-per-key refusal applies only under a bound.
  HashTurns unbounded(1, {0, 0});
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(unbounded.enter(HashLane::other, "10.0.0.1").ticket) << i;
  }
}

TEST(HashTurns, HashersGoToTheLanesInTurnAndToEachLaneInOrder) {
  HashTurns turns(1, {0, 0});
  // A refused entry fails the expectation, and the lambda then yields ticket 0.
  const auto enter = [&](HashLane lane, const std::string& key) {
    const auto ticket = turns.enter(lane, key).ticket;
    EXPECT_TRUE(ticket);
    return ticket.value_or(0);
  };
  // The single hasher is free, so the first ticket's ask answers now.
  const Ticket hashing = enter(HashLane::other, "10.0.0.1");
  EXPECT_EQ(turns.ask(hashing), Turn::now);
  // Many strangers wait first, then two accounts' own clients.
  std::vector<Ticket> strangers;
  for (int i = 2; i < 6; ++i)
    strangers.push_back(enter(HashLane::other, "10.0.0." + std::to_string(i)));
  const Ticket ana = enter(HashLane::own, "ana@example.com");
  const Ticket ben = enter(HashLane::own, "ben@example.com");
  for (Ticket ticket : strangers) EXPECT_EQ(turns.ask(ticket), Turn::later);
  EXPECT_EQ(turns.ask(ana), Turn::later);
  EXPECT_EQ(turns.ask(ben), Turn::later);
  EXPECT_EQ(turns.waiting(HashLane::other), 4u);
  // A stranger that gives up while waiting frees no hasher and is skipped.
  EXPECT_FALSE(turns.leave(strangers[1]));
  EXPECT_EQ(turns.waiting(HashLane::other), 3u);

  std::vector<Ticket> order;
  Ticket holder = hashing;
  while (const auto next = turns.leave(holder)) order.push_back(holder = *next);
  // The holder was a stranger, so the own lane goes next and the lanes then alternate: ana, a
  // stranger, ben. Once the own lane is empty, the remaining strangers follow in arrival order,
  // with strangers[1] skipped.
  EXPECT_EQ(order, (std::vector<Ticket>{ana, strangers[0], ben, strangers[2], strangers[3]}));
  const Ticket later = enter(HashLane::own, "ana@example.com");
  EXPECT_EQ(turns.ask(later), Turn::now) << "the last to leave freed the hasher";
}

// Gives `key` `count` turns, one after another.
void give_turns(HashTurns& turns, HashLane lane, const std::string& key, int count) {
  // Nobody else holds the hasher, so each ask must answer now; each enter, ask and leave makes one
  // finished turn.
  for (int i = 0; i < count; ++i) {
    const auto ticket = turns.enter(lane, key).ticket;
    ASSERT_TRUE(ticket);
    ASSERT_EQ(turns.ask(*ticket), Turn::now);
    turns.leave(*ticket);
  }
}

TEST(HashTurns, AFullOwnLaneGivesAWaitingPlaceToAnAccountWithFewerRecentTurns) {
  // The own lane is bounded at two places; the other lane, unused here, has no bound.
  HashTurns turns(1, {2, 0});
  give_turns(turns, HashLane::own, "busy@example.com", 3);
  give_turns(turns, HashLane::own, "other-busy@example.com", 3);
  give_turns(turns, HashLane::own, "owner@example.com", 1);
  // As the counts below show, recent turns are kept in units of kTurnWeight per turn.
  constexpr uint32_t kTurn = HashTurns::kTurnWeight;
  EXPECT_EQ(turns.recent_turns("busy@example.com"), 3 * kTurn);
  const Ticket hashing = turns.enter(HashLane::own, "hashing@example.com").ticket.value_or(0);
  ASSERT_EQ(turns.ask(hashing), Turn::now);
  const Ticket busy = turns.enter(HashLane::own, "busy@example.com").ticket.value_or(0);
  ASSERT_EQ(turns.ask(busy), Turn::later);

  // The lane is full, with the hashing holder and busy waiting. Owner's one recent turn against
  // busy's three wins busy's place.
  const auto owner = turns.enter(HashLane::own, "owner@example.com");
  ASSERT_TRUE(owner.ticket) << "fewer turns: the waiting holder's place";
  EXPECT_EQ(owner.displaced, busy);
  EXPECT_EQ(turns.waiting(HashLane::own), 0u) << "the displaced holder left the line";
  EXPECT_EQ(turns.ask(busy), Turn::lost);
  EXPECT_FALSE(turns.leave(busy)) << "a lost place frees nothing";
  EXPECT_FALSE(turns.enter(HashLane::own, "busy@example.com").ticket)
      << "more turns than the waiting holder: no place";
  const auto newcomer = turns.enter(HashLane::own, "new@example.com");
  EXPECT_TRUE(newcomer.ticket);
  EXPECT_EQ(newcomer.displaced, owner.ticket) << "a holder that has not asked yet is waiting too";
  // Whatever the newcomers, the hashing holder keeps its place.
  for (const char* key : {"another-new@example.com", "busy@example.com"}) {
    EXPECT_NE(turns.enter(HashLane::own, key).displaced, hashing) << key;
  }
  // Tickets that never asked are not in the line (the waiting count read 0 above), so leaving
  // hands the hasher to nobody.
  EXPECT_EQ(turns.leave(hashing), std::nullopt) << "nobody waits in line";

  // Eleven halvings forget a turn.
  turns.halve_recent_turns();
  // One halving turns busy's three turns into one and a half, and owner's one into half.
  EXPECT_EQ(turns.recent_turns("busy@example.com"), 3 * kTurn / 2);
  EXPECT_EQ(turns.recent_turns("owner@example.com"), kTurn / 2);
  for (int i = 0; i < 10; ++i) turns.halve_recent_turns();
  EXPECT_EQ(turns.recent_turns("owner@example.com"), 0u);
}

// Thousands of rarely used accounts have no recent turns to tell them apart from an owner: each of
// them, waiting or new, is as likely to be the one without a place.
TEST(HashTurns, AmongEqualCountsTheNewcomerAndEachWaitingHolderAreAlike) {
  // Four own places: one hashing holder and three waiting.
  constexpr size_t kPlaces = 4;
  constexpr int kNewcomers = 4000;
  HashTurns turns(1, {kPlaces, 0}, 7);
  const Ticket hashing = turns.enter(HashLane::own, "hashing").ticket.value_or(0);
  ASSERT_EQ(turns.ask(hashing), Turn::now);
  std::vector<Ticket> waiting;  // in the order they came
  for (size_t i = 1; i < kPlaces; ++i) {
    // Each name is new and has no recent turns, so every holder and every newcomer has the same
    // count.
    waiting.push_back(turns.enter(HashLane::own, "rare-" + std::to_string(i)).ticket.value_or(0));
    ASSERT_EQ(turns.ask(waiting.back()), Turn::later);
  }
  // How often each went without a place: the waiting by their age, the newcomer last.
  std::vector<int> placeless(kPlaces);
  // Each newcomer is either refused, counted in the last slot, or displaces one waiting holder,
  // counted by that holder's position in arrival order. A placed newcomer then joins the back as
  // the youngest waiter.
  for (int n = 0; n < kNewcomers; ++n) {
    const auto entry = turns.enter(HashLane::own, "rare-new-" + std::to_string(n));
    if (!entry.ticket) {
      ++placeless.back();
      continue;
    }
    const auto lost = std::find(waiting.begin(), waiting.end(), entry.displaced.value_or(0));
    ASSERT_NE(lost, waiting.end()) << "only a waiting holder gives way";
    ++placeless[lost - waiting.begin()];
    waiting.erase(lost);
    waiting.push_back(*entry.ticket);
    ASSERT_EQ(turns.ask(*entry.ticket), Turn::later);
  }
  for (size_t i = 0; i < kPlaces; ++i) {
    // There are four outcomes over 4000 newcomers, so each should come near 1000, within 200.
    EXPECT_NEAR(placeless[i], kNewcomers / kPlaces, kNewcomers / 20) << "outcome " << i;
  }
}

TEST(HashTurns, TheOwnLaneServesTheAccountWithFewestRecentTurnsFirstAndStrangersInOrder) {
  HashTurns turns(1, {0, 0});
  give_turns(turns, HashLane::own, "busy@example.com", 2);
  give_turns(turns, HashLane::own, "owner@example.com", 1);
  give_turns(turns, HashLane::other, "10.0.0.1", 2);
  // Only own-lane keys gain recent turns, so two turns for this address leave its count at zero.
  EXPECT_EQ(turns.recent_turns("10.0.0.1"), 0u) << "addresses are not counted";
  const auto enter = [&](HashLane lane, const std::string& key) {
    return turns.enter(lane, key).ticket.value_or(0);
  };
  // A stranger holds the hasher, so the own lane is served first when it leaves.
  const Ticket hashing = enter(HashLane::other, "10.0.0.9");
  ASSERT_EQ(turns.ask(hashing), Turn::now);
  std::vector<Ticket> waiting;
  for (const auto& [lane, key] : {std::pair{HashLane::own, "busy@example.com"},
                                  {HashLane::own, "owner@example.com"},
                                  {HashLane::own, "new@example.com"},
                                  {HashLane::other, "10.0.0.1"},
                                  {HashLane::other, "10.0.0.2"}}) {
    waiting.push_back(enter(lane, key));
    ASSERT_EQ(turns.ask(waiting.back()), Turn::later);
  }
  std::vector<Ticket> order;
  Ticket holder = hashing;
  while (const auto next = turns.leave(holder)) order.push_back(holder = *next);
  // new (no turn), a stranger, owner (one), the other stranger, busy (two).
  EXPECT_EQ(order,
            (std::vector<Ticket>{waiting[2], waiting[3], waiting[1], waiting[4], waiting[0]}));
}

TEST(HashTurns, TheMemoryOfRecentTurnsIsBoundedAndForgetsTheLowestCountFirst) {
  HashTurns turns(1, {0, 0});
  // busy has two turns; the halving after once-1 leaves busy at one turn's weight and once-1 at
  // half.
  give_turns(turns, HashLane::own, "busy", 2);
  // Together with busy, these keys fill the memory up to kRecentTurnKeys.
  for (size_t i = 1; i < HashTurns::kRecentTurnKeys; ++i) {
    give_turns(turns, HashLane::own, "once-" + std::to_string(i), 1);
    if (i == 1) turns.halve_recent_turns();
  }
  EXPECT_EQ(turns.recent_turns("once-1"), HashTurns::kTurnWeight / 2);
  // A key beyond the bound evicts the lowest count, once-1, while once-2 and busy, tied at one
  // turn, stay.
  give_turns(turns, HashLane::own, "newcomer", 1);
  EXPECT_EQ(turns.recent_turns("once-1"), 0u) << "the lowest count made room";
  EXPECT_EQ(turns.recent_turns("once-2"), HashTurns::kTurnWeight);
  EXPECT_EQ(turns.recent_turns("busy"), HashTurns::kTurnWeight);
  EXPECT_EQ(turns.recent_turns("newcomer"), HashTurns::kTurnWeight);
}

TEST(HashQueue, AWaiterWhosePlaceIsTakenIsToldAtOnceAndTurnsFadeByTheClock) {
  const auto start = HashQueue::Clock::now();
  // A turn here is a place entered at `at` whose take_turn succeeded; the place is dropped at the
  // end of the lambda.
  const auto turn = [](HashQueue& queue, const char* key, HashQueue::Clock::time_point at) {
    auto place = queue.enter(HashLane::own, key, at);
    return place && place.take_turn();
  };
  // One hasher, the own lane bounded at two places, and waits limited to ten seconds.
  HashQueue queue(1, {2, 0}, 10s);
  ASSERT_TRUE(turn(queue, "busy@example.com", start));
  auto hashing = queue.enter(HashLane::own, "hashing@example.com", start);
  ASSERT_TRUE(hashing && hashing.take_turn());
  auto busy = queue.enter(HashLane::own, "busy@example.com", start);
  ASSERT_TRUE(busy);
  std::atomic<bool> busy_turn{true};
  // take_turn blocks while the hashing holder has the only hasher; the thread's result is read
  // after join.
  std::thread waiter([&] { busy_turn = busy.take_turn(); });
  // Gives the waiter time to block in take_turn before owner arrives; the test relies on this
  // timing.
  std::this_thread::sleep_for(20ms);
  const auto asked = HashQueue::Clock::now();
  // The lane is full with the hashing holder and busy; owner, with no turns, displaces busy, which
  // has one.
  auto owner = queue.enter(HashLane::own, "owner@example.com", start);
  waiter.join();
  EXPECT_TRUE(owner) << "a key with no turn takes the place of one that had one";
  EXPECT_FALSE(busy_turn);
  // This is far under the ten-second wait bound, so the waiter woke because it lost its place, not
  // because it timed out.
  EXPECT_LT(HashQueue::Clock::now() - asked, 5s) << "the displaced waiter is told at once";
  owner = {};
  hashing = {};

  // Twelve half-lives later the busy key's three turns are forgotten: an owner that has had one
  // since no longer takes its waiting place.
  HashQueue fading(1, {2, 0}, 10s);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(turn(fading, "busy@example.com", start));
  // The halvings come every half-life from the queue's start.
  const auto later = HashQueue::Clock::now() + 12 * HashQueue::kRecentTurnsHalfLife;
  // Owner's single turn comes after the fading, so it now outweighs busy's.
  ASSERT_TRUE(turn(fading, "owner@example.com", later));
  auto held = fading.enter(HashLane::own, "hashing@example.com", later);
  ASSERT_TRUE(held && held.take_turn());
  auto waiting = fading.enter(HashLane::own, "busy@example.com", later);
  ASSERT_TRUE(waiting);
  // The own lane is full, with the hashing holder and busy waiting. Owner now has more recent
  // turns than busy, so it is refused.
  EXPECT_FALSE(fading.enter(HashLane::own, "owner@example.com", later));
}

TEST(HashQueue, AWaitIsBoundedAndEveryWaiterGetsItsTurnWithinTheHashers) {
  // Waits here run out after 20 ms.
  HashQueue briefly(1, {0, 0}, 20ms);
  auto first = briefly.enter(HashLane::other, "10.0.0.1");
  ASSERT_TRUE(first && first.take_turn());
  auto second = briefly.enter(HashLane::own, "ana@example.com");
  ASSERT_TRUE(second);
  // first never leaves, so second's wait runs out.
  EXPECT_FALSE(second.take_turn());
  EXPECT_FALSE(second) << "a wait that ran out gives up its place";
  first = {};
  auto third = briefly.enter(HashLane::own, "ana@example.com");
  EXPECT_TRUE(third && third.take_turn()) << "the hasher was freed with the place";

  // Threads contending for two hashers: each gets a turn, never more than two at once.
  HashQueue queue(2, {0, 0}, 10s);
  // hashing counts the threads inside their turn, most is the highest count seen, and served
  // counts finished turns.
  std::atomic<int> hashing{0}, most{0}, served{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < 16; ++i) {
    requests.emplace_back([&, i] {
      auto place = queue.enter(i % 2 ? HashLane::own : HashLane::other, std::to_string(i));
      if (!place.take_turn()) return;
      const int now = ++hashing;
      int seen = most;
      // Raises most to now unless another thread already stored a higher value;
      // compare_exchange_weak reloads seen when it fails.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Long enough that a third request would be seen hashing beside the first two.
      std::this_thread::sleep_for(2ms);
      --hashing;
      ++served;
    });
  }
  for (auto& request : requests) request.join();
  // Sixteen served means no take_turn failed within the ten-second bound.
  EXPECT_EQ(served.load(), 16);
  EXPECT_LE(most.load(), 2);
}

TEST(SignInThrottle, ChangedListsAreTakenOnceAndComeBackUnderTheSameSecret) {
  // Two sign-ins at once, then two more every ten minutes.
  const RateLimit allowance{.burst = 2, .per_second = 2.0 / 600};
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  // The digests come from a fixed secret, so a second throttle built with the same secret derives
  // the same digests.
  SignInThrottle throttle(allowance, KeyDigest("a secret that outlives the process"));
  for (const char* client : {"10.0.0.1", "10.0.0.2"})
    throttle.remember("ana@example.com", client, start);
  throttle.remember("ben@example.com", "10.0.0.1", start);
  const auto first = throttle.take_changed();
  // Two accounts changed: ana with two clients and ben with one.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].clients.size() + first[1].clients.size(), 3u);
  EXPECT_TRUE(throttle.take_changed().empty()) << "nothing changed since";
  // mark_changed puts the taken lists back, as happens when storing them failed.
  throttle.mark_changed(first);
  EXPECT_EQ(throttle.take_changed().size(), 2u) << "lists that storage refused are taken again";

  throttle.forget_all_but("ana@example.com", "10.0.0.2");
  const auto changed = throttle.take_changed();
  ASSERT_EQ(changed.size(), 1u);
  ASSERT_EQ(changed[0].clients.size(), 1u);

  // What storage holds: each account's latest list, restored row by row.
  std::map<KeyDigest::Digest,
           std::vector<std::pair<KeyDigest::Digest, SignInThrottle::Clock::time_point>>>
      stored;
  // changed comes after first, so ana's shorter list overwrites her earlier one, just as storage
  // keeps the latest.
  for (const auto& lists : {first, changed}) {
    for (const auto& account : lists) stored[account.account] = account.clients;
  }
  const auto restore = [&](SignInThrottle& into) {
    for (const auto& [account, clients] : stored) {
      for (const auto& [client, signed_in] : clients) into.restore(account, client, signed_in);
    }
  };
  SignInThrottle restarted(allowance, KeyDigest("a secret that outlives the process"));
  restore(restarted);
  // Same secret, same digests: each restored row is found again by its plain account and client.
  EXPECT_TRUE(restarted.knows("ana@example.com", "10.0.0.2", start + 1s));
  EXPECT_FALSE(restarted.knows("ana@example.com", "10.0.0.1", start + 1s)) << "it was forgotten";
  EXPECT_TRUE(restarted.knows("ben@example.com", "10.0.0.1", start + 1s));
  EXPECT_TRUE(restarted.take_changed().empty()) << "what storage holds is no change";
  // Others spend the account's allowance; the restored owner's client still has its own.
  for (const char* guesser : {"10.0.0.7", "10.0.0.8"}) {
    EXPECT_TRUE(restarted.admit("ana@example.com", guesser, start + 2s).admitted);
  }
  EXPECT_FALSE(restarted.admit("ana@example.com", "10.0.0.9", start + 2s).admitted);
  EXPECT_TRUE(restarted.admit("ana@example.com", "10.0.0.2", start + 2s).on_client_allowance);
  EXPECT_FALSE(
      restarted.knows("ben@example.com", "10.0.0.1", start + SignInThrottle::kKnownFor + 1h))
      << "a restored client grows old like any other";

  // This throttle is built without the secret, so its digests do not match the stored rows.
  SignInThrottle other_secret(allowance);
  restore(other_secret);
  EXPECT_FALSE(other_secret.knows("ana@example.com", "10.0.0.2", start + 1s))
      << "digests under another secret name nobody";
}

}  // namespace
}  // namespace morv::backend

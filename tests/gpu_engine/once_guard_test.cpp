#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/gpu_engine_slot.h"

namespace morv {
namespace {

TEST(OnceGuard, ConcurrentCallersRunTheInitialiserOnce) {
  OnceGuard guard;
  std::atomic<int> runs{0};
  std::latch start(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      guard.run([&] { ++runs; });
      EXPECT_EQ(runs.load(), 1);  // nobody returns before the initialiser has completed
    });
  }
  for (auto& thread : threads) thread.join();
  guard.run([&] { ++runs; });
  EXPECT_EQ(runs.load(), 1);
}

TEST(OnceGuard, AFaultLeavesTheGuardForTheNextCaller) {
  OnceGuard guard;
  int runs = 0;
  EXPECT_THROW(guard.run([&] {
    ++runs;
    throw std::runtime_error("driver fault");
  }),
               std::runtime_error);
  guard.run([&] { ++runs; });
  guard.run([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(OnceGuard, AWaiterRunsTheInitialiserAgainAfterAFault) {
  OnceGuard guard;
  std::atomic<int> runs{0};
  std::latch first_running(1);
  std::promise<void> release_first;
  std::thread faulting([&] {
    EXPECT_THROW(guard.run([&] {
      ++runs;
      first_running.count_down();
      release_first.get_future().wait();
      throw std::runtime_error("driver fault");
    }),
                 std::runtime_error);
  });
  first_running.wait();
  // This caller either waits on the running initialiser or comes after its fault; either way
  // it must run the initialiser itself and see it complete.
  std::thread waiter([&] { guard.run([&] { ++runs; }); });
  release_first.set_value();
  faulting.join();
  waiter.join();
  EXPECT_EQ(runs.load(), 2);
  guard.run([&] { ++runs; });
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace morv

/*
 * Tests DeviceThread, which runs each callable on one dedicated thread and hands its result back
 * to the caller. Every caller, on any thread, reaches that same thread, which id() reports; an
 * exception thrown there reaches the caller and the thread keeps serving; a call made from the
 * device thread runs in place; and concurrent callers are served one at a time with no call lost.
 */
#include "gpu_engine/device_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morv {
namespace {

TEST(DeviceThread, RunsEveryCallOnOneThreadOfItsOwn) {
  DeviceThread device;
  const std::thread::id first = device.run([] { return std::this_thread::get_id(); });
  // The device thread is not the one that created the DeviceThread.
  EXPECT_NE(first, std::this_thread::get_id());
  std::thread::id from_elsewhere;
  std::thread([&] {
    from_elsewhere = device.run([] { return std::this_thread::get_id(); });
  }).join();
  // A call from another thread lands on the same device thread.
  EXPECT_EQ(from_elsewhere, first);
  EXPECT_EQ(device.id(), first);
}

TEST(DeviceThread, HandsBackResultsAndFaultsAndGoesOn) {
  DeviceThread device;
  EXPECT_EQ(device.run([] { return std::string("answer"); }), "answer");
  // The exception is rethrown in the caller.
  EXPECT_THROW(device.run([]() -> int { throw std::runtime_error("device lost"); }),
               std::runtime_error);
  int ran = 0;
  // The thread still serves calls after a fault.
  device.run([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

TEST(DeviceThread, ACallFromTheThreadItselfRunsInPlace) {
  DeviceThread device;
  const bool same = device.run([&] {
    // The inner call runs at once on the device thread itself and does not wait for the outer call
    // to finish.
    return device.run([] { return std::this_thread::get_id(); }) == std::this_thread::get_id();
  });
  EXPECT_TRUE(same);
}

// Callers on several threads at once: one call at a time, none lost.
TEST(DeviceThread, ConcurrentCallersTakeTurns) {
  DeviceThread device;
  constexpr int kThreads = 4, kCalls = 200;
  std::atomic<int> inside{0};
  // A plain int: any overlap of calls would make these increments race, and the count check below
  // would then likely fail.
  int total = 0;  // touched only on the device thread
  bool overlapped = false;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        device.run([&] {
          // A non-zero count before this call's increment means another call's body is running at
          // the same time.
          if (inside.fetch_add(1) != 0) overlapped = true;
          ++total;
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_FALSE(overlapped);
  // Every one of the 800 calls ran exactly once.
  EXPECT_EQ(total, kThreads * kCalls);
}

}  // namespace
}  // namespace morv

// GPU_ENGINE: the process-wide engine, created by whichever user comes first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "gpu_engine/gpu_engine.h"

namespace morv {

// Runs the once-only initialiser unless one has completed, waiting while another thread runs
// it. Returns the engine, or nullptr when the process has none. A fault in the initialiser
// propagates to the forcing thread and leaves the slot for the next user to initialise.
const GpuEngine* force_gpu_engine();

// The warm-up thread's body: forces the slot and reports any fault on standard error.
void warm_up_gpu_engine();

// Once-only guard: not run -> running -> complete, or back to not run when the initialiser
// throws, so that the next caller (a waiting one or a later one) runs it again.
// std::call_once is not used: with this standard library it hangs on a retry after a throw.
class OnceGuard {
 public:
  template <typename Init>
  void run(Init&& init) {
    if (complete_.load(std::memory_order_acquire)) return;
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return !running_ || complete_.load(std::memory_order_relaxed); });
    if (complete_.load(std::memory_order_relaxed)) return;
    running_ = true;
    lock.unlock();
    try {
      init();
    } catch (...) {
      lock.lock();
      running_ = false;
      lock.unlock();
      settled_.notify_all();
      throw;
    }
    lock.lock();
    running_ = false;
    complete_.store(true, std::memory_order_release);
    lock.unlock();
    settled_.notify_all();
  }

 private:
  std::atomic<bool> complete_{false};
  std::mutex mutex_;
  std::condition_variable settled_;
  bool running_ = false;
};

}  // namespace morv

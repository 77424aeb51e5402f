/*
 * Runs handed-over calls on one owned thread. A caller puts a Call on its own stack, publishes it
 * through pending_, and waits on the shared condition variable until loop marks it done. loop runs
 * the work without holding the lock and keeps any exception for the caller to rethrow.
 */
#include "gpu_engine/device_thread.h"

namespace morv {

DeviceThread::DeviceThread() : thread_([this] { loop(); }) {}

DeviceThread::~DeviceThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DeviceThread::call(const std::function<void()>& work) {
  // Waiting here would block the only thread able to run the call.
  if (std::this_thread::get_id() == thread_.get_id()) {
    work();
    return;
  }
  Call call;
  call.work = &work;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pending_ == nullptr; });
  pending_ = &call;
  changed_.notify_all();
  changed_.wait(lock, [&] { return call.done; });
  if (call.fault) std::rethrow_exception(call.fault);
}

void DeviceThread::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return pending_ != nullptr || stopping_; });
    // When stopping, a call already handed over is still run; the loop ends only once the slot is
    // empty.
    if (pending_ == nullptr) return;
    Call* call = std::exchange(pending_, nullptr);
    changed_.notify_all();  // the next caller may hand over its call
    lock.unlock();
    try {
      (*call->work)();
    } catch (...) {
      call->fault = std::current_exception();
    }
    lock.lock();
    call->done = true;
    changed_.notify_all();
  }
}

}  // namespace morv

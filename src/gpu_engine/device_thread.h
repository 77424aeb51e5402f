// The thread a GPU device lives on. The OpenGL back end's device works only on the thread that
// created it, where its context is current, so the engine creates its device here and runs
// every call on it here, whichever thread asks.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace morv {

class DeviceThread {
 public:
  // Throws std::system_error when the thread cannot be started.
  DeviceThread();
  // Ends the thread once the call it runs has returned.
  ~DeviceThread();
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;

  // Runs `work` on the thread, one call at a time, and blocks until it returns: its result, or
  // its exception rethrown here. Called from the thread itself, it runs in place.
  template <typename Work>
  std::invoke_result_t<Work&> run(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
      call([&] { work(); });
    } else {
      std::optional<Result> result;
      call([&] { result.emplace(work()); });
      return std::move(*result);
    }
  }

  std::thread::id id() const { return thread_.get_id(); }

 private:
  struct Call {
    const std::function<void()>* work = nullptr;
    std::exception_ptr fault;
    bool done = false;
  };

  void call(const std::function<void()>& work);
  void loop();

  std::mutex mutex_;
  std::condition_variable changed_;
  Call* pending_ = nullptr;  // handed over, not yet taken by the thread
  bool stopping_ = false;
  std::thread thread_;  // declared last: it starts once the members above exist
};

}  // namespace morv

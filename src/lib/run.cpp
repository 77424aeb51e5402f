/*
 * Starts the process in this order: the logger, a detached GPU warm-up thread, then the shell
 * builder with dialogs and `invoke_handler` as the command handler. The application context is
 * built on a separate thread with an 8 MiB stack, which the caller joins, and the application's
 * event loop runs last. Every start-up failure prints its message to stderr and ends the process
 * with `kFatalExitCode`.
 */
#include "lib/run.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "lib/gpu_engine_slot.h"
#include "lib/invoke.h"
#include "shell/asset_table.h"
#include "shell/shell_app.h"
#include "support/log.h"

namespace morv {

namespace {

constexpr size_t kConfigurationStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(std::string_view message) {
  std::fputs(fmt::format("{}\n", message).c_str(), stderr);
  std::fflush(stderr);
  // `_Exit` runs no destructors or atexit handlers, so stderr is flushed by hand first.
  std::_Exit(kFatalExitCode);
}

struct ConfigurationThread {
  std::optional<config::AppContext> context;
};

void* configuration_thread_main(void* data) {
  auto* thread = static_cast<ConfigurationThread*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  // Every exception from building the context ends the process here, so none leaves the thread
  // function.
  try {
    thread->context = app_context_thread_body();
  } catch (const std::exception& error) {
    fatal(
        fmt::format("{}\nthe generated application context faulted during creation", error.what()));
  } catch (...) {
    fatal("the generated application context faulted during creation");
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and waits for it.
config::AppContext build_context_on_configuration_thread() {
  ConfigurationThread thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigurationStack);
  pthread_t handle;
  // `pthread_create` returns its error number instead of setting errno, so `failed` goes straight
  // to `strerror`.
  const int failed = pthread_create(&handle, &attributes, configuration_thread_main, &thread);
  pthread_attr_destroy(&attributes);
  if (failed) {
    fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(failed)));
  }
  pthread_join(handle, nullptr);
  // The context is only absent if the body failed, and that path has already exited the process.
  return std::move(*thread.context);
}

}  // namespace

config::AppContext app_context_thread_body() {
  return config::build_app_context(shell::embedded_asset_table());
}

void run() {
  install_logger_from_env();

  try {
    // The warm-up thread is never joined. A failure to start it surfaces as `std::system_error`.
    std::thread(warm_up_gpu_engine).detach();
  } catch (const std::system_error& error) {
    fatal(fmt::format("failed to spawn thread: {}", error.what()));
  }

  std::optional<shell::ApplicationBuilder> builder;
  try {
    builder.emplace();
  } catch (const std::exception& error) {
    fatal(fmt::format("error while running the application: {}", error.what()));
  }
  builder->with_dialogs().with_command_handler(&invoke_handler);

  auto built = builder->build(build_context_on_configuration_thread());
  if (auto* detail = std::get_if<std::string>(&built)) {
    fatal(fmt::format("error while running the application: {}", *detail));
  }
  std::get<std::unique_ptr<shell::Application>>(built)->run();
}

}  // namespace morv

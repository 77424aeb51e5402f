// The process's start-up: logger, GPU warm-up, the shell application and its event loop.
#pragma once

#include "config/app_context.h"

namespace morv {

// Exit code of every fatal start-up failure.
inline constexpr int kFatalExitCode = 101;

// The configuration thread's body: the compiled-in context over the embedded asset table.
config::AppContext app_context_thread_body();

// Never returns: ends in the window's event loop, and the process ends when the window closes.
[[noreturn]] void run();

}  // namespace morv

#include "lib/gpu_engine_slot.h"

#include <cstdio>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "support/log.h"

namespace morv {

namespace {

struct GpuEngineSlot {
  OnceGuard guard;
  std::optional<GpuEngine> engine;  // written only under the guard, read-only once complete
};

// Never destroyed: the engine lives until the process ends, and releasing a device during exit
// would race the driver's own teardown.
GpuEngineSlot& GPU_ENGINE = *new GpuEngineSlot;

void init_gpu_engine_once() {
  GpuEngineCreation created = create_gpu_engine();
  if (created.no_thread_started) return;
  if (created.engine) {
    log(LogLevel::info, kLogTarget, "[MORV] GPU engine initialized: {} ({})",
        created.engine->adapter_name, created.engine->backend_name);
  } else {
    log(LogLevel::warn, kLogTarget, "[MORV] GPU unavailable, using CPU fallback: {}",
        created.error);
  }
  GPU_ENGINE.engine = std::move(created.engine);
}

}  // namespace

const GpuEngine* force_gpu_engine() {
  GPU_ENGINE.guard.run(init_gpu_engine_once);
  return GPU_ENGINE.engine ? &*GPU_ENGINE.engine : nullptr;
}

void warm_up_gpu_engine() {
  try {
    force_gpu_engine();
  } catch (const std::exception& fault) {
    fmt::print(stderr, "GPU engine warm-up failed: {}\n", fault.what());
  } catch (...) {
    fmt::print(stderr, "GPU engine warm-up failed: unknown fault\n");
  }
}

}  // namespace morv

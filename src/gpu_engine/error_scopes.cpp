/*
 * Pushes one device error scope per filter on construction, and pop() removes them, waiting on
 * each pop's future so the callback has filled a stack Popped before it is read. Scopes are a
 * stack, so they pop in reverse order: validation, then out-of-memory, then internal. The first
 * error found in that order is reported. Every scope is popped even after an error, so none stays
 * pushed.
 */
#include "gpu_engine/error_scopes.h"

#include <fmt/format.h>

namespace morv {

namespace {

std::string_view error_type_name(wgpu::ErrorType type) {
  switch (type) {
    case wgpu::ErrorType::validation:
      return "validation";
    case wgpu::ErrorType::out_of_memory:
      return "out-of-memory";
    case wgpu::ErrorType::internal:
      return "internal";
    // no_error and unknown both fall through to "unknown".
    case wgpu::ErrorType::no_error:
    case wgpu::ErrorType::unknown:
      break;
  }
  return "unknown";
}

struct Popped {
  wgpu::PopErrorScopeStatus status{};
  wgpu::ErrorType type = wgpu::ErrorType::no_error;
  std::string message;
};

// userdata1 carries the Popped to fill; the second userdata is unused.
void on_popped(wgpu::PopErrorScopeStatus status, wgpu::ErrorType type, wgpu::StringView message,
               void* popped, void*) {
  *static_cast<Popped*>(popped) = {status, type, wgpu::to_string(message)};
}

}  // namespace

ErrorScopes::ErrorScopes(const GpuEngine& engine) : engine_(engine) {
  for (wgpu::ErrorFilter filter : kFilters) {
    engine_.api->DevicePushErrorScope(engine_.device.get(), filter);
  }
}

std::optional<std::string> ErrorScopes::pop() {
  std::optional<std::string> first;
  for (size_t i = 0; i < kFilters.size(); ++i) {
    Popped popped;
    wgpu::CallbackInfo<wgpu::PopErrorScopeCallback> callback;
    callback.mode = wgpu::CallbackMode::wait_any_only;
    callback.callback = on_popped;
    callback.userdata1 = &popped;
    const wgpu::Future future = engine_.api->DevicePopErrorScope(engine_.device.get(), callback);
    wgpu::wait_for_future(*engine_.api, engine_.instance.get(), future);
    if (!first && popped.status == wgpu::PopErrorScopeStatus::success &&
        popped.type != wgpu::ErrorType::no_error) {
      first = fmt::format("GPU {} error: {}", error_type_name(popped.type), popped.message);
    }
  }
  return first;
}

}  // namespace morv

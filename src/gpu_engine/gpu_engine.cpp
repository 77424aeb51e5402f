/*
 * Finds a GPU adapter and opens a compute device on it, all on one dedicated device thread.
 * create_gpu_engine starts a DeviceThread and runs create_on_this_thread there. That function
 * loads the library, creates an instance, asks each entry of kBackends for an adapter through
 * request_adapter, ranks the survivors with pick_adapter and requests a device. Each asynchronous
 * request writes into a reply struct on the stack through its callback, and wait_for_future blocks
 * until that callback has run, so every reply must outlive its wait. The finished GpuEngine owns
 * the handles and the thread, and release drops the handles on that thread before ending it.
 */
#include "gpu_engine/gpu_engine.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "support/log.h"

namespace morv {

// pick_adapter prefers lower ranks: discrete (1) beats integrated (2), which beats unknown (3) and
// CPU (5).
int adapter_rank(wgpu::AdapterType type) {
  switch (type) {
    case wgpu::AdapterType::discrete_gpu:
      return 1;
    case wgpu::AdapterType::integrated_gpu:
      return 2;
    case wgpu::AdapterType::cpu:
      return 5;
    case wgpu::AdapterType::unknown:
      break;
  }
  // Reached for unknown and for any value outside the enumerators, since the switch has no
  // default.
  return 3;
}

std::string_view device_type_name(wgpu::AdapterType type) {
  switch (type) {
    case wgpu::AdapterType::discrete_gpu:
      return "DiscreteGpu";
    case wgpu::AdapterType::integrated_gpu:
      return "IntegratedGpu";
    case wgpu::AdapterType::cpu:
      return "Cpu";
    case wgpu::AdapterType::unknown:
      break;
  }
  return "Other";
}

// Sorts indices rather than the candidates, so the result indexes the caller's list directly.
size_t pick_adapter(std::span<const AdapterCandidate> candidates) {
  std::vector<size_t> order(candidates.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort keeps listing order among equal ranks: with ranks [2, 1, 1], order becomes [1, 2,
  // 0] and index 1 is returned, not 2.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return adapter_rank(candidates[a].type) < adapter_rank(candidates[b].type);
  });
  // front() needs a non-empty list; create_on_this_thread returns before calling this when no
  // adapter was found.
  return order.front();
}

namespace {

// The back ends this platform offers, in listing order. Each is asked for explicitly: left to
// itself the implementation may answer with its Null back end, which computes nothing.
struct BackendChoice {
  wgpu::BackendType type;
  wgpu::FeatureLevel level;
  std::string_view name;
};
// Both GL entries log as "Gl". The order here is the tie-break among adapters of equal rank.
constexpr BackendChoice kBackends[] = {
    {wgpu::BackendType::vulkan, wgpu::FeatureLevel::core, "Vulkan"},
    {wgpu::BackendType::opengl, wgpu::FeatureLevel::core, "Gl"},
    {wgpu::BackendType::opengles, wgpu::FeatureLevel::compatibility, "Gl"},
};

// The Bloom check's workgroup size; the compatibility level defaults to 128.
constexpr uint32_t kWorkgroupSize = 256;

// The adapter Ref releases the adapter when a rejected or unchosen candidate is dropped. backend
// points into kBackends, which has static storage, so the pointer stays valid.
struct AdapterFound {
  wgpu::Ref<wgpu::Adapter> adapter;
  std::string name;
  const BackendChoice* backend = nullptr;
  wgpu::AdapterType type{};
};

// Left at its defaults when the callback never runs: a null adapter makes request_adapter return
// nothing.
struct AdapterReply {
  wgpu::RequestAdapterStatus status{};
  wgpu::Adapter adapter = nullptr;
};

void on_adapter(wgpu::RequestAdapterStatus status, wgpu::Adapter adapter, wgpu::StringView,
                void* reply, void*) {
  *static_cast<AdapterReply*>(reply) = {status, adapter};
}

// called separates a request that was never answered from one answered with a failure.
struct DeviceReply {
  bool called = false;
  wgpu::RequestDeviceStatus status{};
  wgpu::Device device = nullptr;
  std::string message;
};

// Copies the message into an owned string so it can still be read after the callback returns.
void on_device(wgpu::RequestDeviceStatus status, wgpu::Device device, wgpu::StringView message,
               void* reply, void*) {
  *static_cast<DeviceReply*>(reply) = {true, status, device, wgpu::to_string(message)};
}

// Returns an adapter only if the request succeeds, its info can be read, it reports exactly the
// requested back end and, at the compatibility level, it can reach kWorkgroupSize.
std::optional<AdapterFound> request_adapter(const std::shared_ptr<const wgpu::Library>& api,
                                            wgpu::Instance instance, const BackendChoice& backend) {
  wgpu::RequestAdapterOptions options;
  options.feature_level = backend.level;
  options.power_preference = wgpu::PowerPreference::high_performance;
  options.force_fallback_adapter = 0;
  options.backend_type = backend.type;
  AdapterReply reply;
  wgpu::CallbackInfo<wgpu::RequestAdapterCallback> callback;
  // In this mode the callback runs only inside a wait on the instance, which is why
  // wait_for_future follows.
  callback.mode = wgpu::CallbackMode::wait_any_only;
  callback.callback = on_adapter;
  callback.userdata1 = &reply;
  const wgpu::Future future = api->InstanceRequestAdapter(instance, &options, callback);
  wgpu::wait_for_future(*api, instance, future);
  if (reply.adapter == nullptr) return std::nullopt;
  AdapterFound found;
  // Taken before the status check, so an adapter delivered with a failure status is still released
  // on the early return.
  found.adapter = wgpu::Ref<wgpu::Adapter>(api, reply.adapter);
  if (reply.status != wgpu::RequestAdapterStatus::success) return std::nullopt;

  wgpu::AdapterInfo info;
  if (api->AdapterGetInfo(reply.adapter, &info) != wgpu::Status::success) return std::nullopt;
  found.name = wgpu::to_string(info.device);
  // Falls back to the description when the device name is empty.
  if (found.name.empty()) found.name = wgpu::to_string(info.description);
  const wgpu::BackendType reported = info.backend_type;
  found.type = info.adapter_type;
  // Frees the library-owned strings, which is safe only because both were already copied into
  // std::string.
  api->AdapterInfoFreeMembers(info);
  if (reported != backend.type) return std::nullopt;  // never the Null back end
  found.backend = &backend;

  // Rejects an adapter that cannot reach 256 invocations, since the device request later raises
  // its limits to exactly that.
  if (backend.level == wgpu::FeatureLevel::compatibility) {
    wgpu::Limits limits;
    if (api->AdapterGetLimits(reply.adapter, &limits) != wgpu::Status::success ||
        limits.max_compute_invocations_per_workgroup < kWorkgroupSize ||
        limits.max_compute_workgroup_size_x < kWorkgroupSize) {
      return std::nullopt;
    }
  }
  return found;
}

// Runs on the device thread. The outcome carries either an engine or an error text.
GpuEngineCreation create_on_this_thread(const std::filesystem::path& library) {
  GpuEngineCreation outcome;
  std::shared_ptr<const wgpu::Library> api = wgpu::load_library(library, outcome.error);
  if (!api) return outcome;

  wgpu::InstanceDescriptor instance_descriptor;
  // Enables timed waits on the instance for a single future at a time, which is the one future
  // each request here waits on.
  instance_descriptor.capabilities.timed_wait_any_enable = 1;
  instance_descriptor.capabilities.timed_wait_any_max_count = 1;
  wgpu::Ref<wgpu::Instance> instance(api, api->CreateInstance(&instance_descriptor));
  if (!instance) {
    outcome.error = "Failed to create GPU instance";
    return outcome;
  }

  std::vector<AdapterFound> found;
  // Every back end is tried; one that yields no adapter is skipped silently.
  for (const BackendChoice& backend : kBackends) {
    if (auto adapter = request_adapter(api, instance.get(), backend)) {
      found.push_back(std::move(*adapter));
    }
  }
  if (found.empty()) {
    outcome.error = "No GPU adapter found. Falling back to CPU.";
    return outcome;
  }
  std::vector<AdapterCandidate> candidates;
  for (const AdapterFound& adapter : found) {
    candidates.push_back({adapter.backend->name, adapter.type});
  }
  // A reference into found, so found must stay alive while chosen is used; chosen.name is moved
  // out at the end.
  AdapterFound& chosen = found[pick_adapter(candidates)];
  log(LogLevel::info, kLogTargetGpu, "[GpuEngine] Adapter: {} (backend: {}, type: {})", chosen.name,
      chosen.backend->name, device_type_name(chosen.type));

  wgpu::Limits raised;  // every member undefined: the default limits
  wgpu::DeviceDescriptor device_descriptor;
  device_descriptor.label = wgpu::string_view_of("MORV Compute Device");
  // Only the compatibility level raises limits. For core, required_limits stays null and the
  // default limits apply.
  if (chosen.backend->level == wgpu::FeatureLevel::compatibility) {
    raised.max_compute_invocations_per_workgroup = kWorkgroupSize;
    raised.max_compute_workgroup_size_x = kWorkgroupSize;
    device_descriptor.required_limits = &raised;
  }
  DeviceReply reply;
  wgpu::CallbackInfo<wgpu::RequestDeviceCallback> callback;
  callback.mode = wgpu::CallbackMode::wait_any_only;
  callback.callback = on_device;
  callback.userdata1 = &reply;
  const wgpu::Future future =
      api->AdapterRequestDevice(chosen.adapter.get(), &device_descriptor, callback);
  wgpu::wait_for_future(*api, instance.get(), future);
  // Owning the device before the check releases one that arrives together with a failure status.
  wgpu::Ref<wgpu::Device> device(api, reply.device);
  if (!reply.called || reply.status != wgpu::RequestDeviceStatus::success || !device) {
    outcome.error = fmt::format("Failed to create GPU device: {}",
                                reply.called ? reply.message : "request was never answered");
    return outcome;
  }

  GpuEngine engine;
  engine.adapter_name = std::move(chosen.name);
  engine.backend_name = chosen.backend->name;
  // Read while device still holds the handle; after the move below, device.get() would be null.
  engine.queue = wgpu::Ref<wgpu::Queue>(api, api->DeviceGetQueue(device.get()));
  engine.device = std::move(device);
  engine.instance = std::move(instance);
  // api is moved last because the Refs built above still needed it.
  engine.api = std::move(api);
  outcome.engine = std::move(engine);
  return outcome;
}

}  // namespace

// Releases this engine's handles on its own thread before taking over other's. other is left
// without a thread, so its release returns at once.
GpuEngine& GpuEngine::operator=(GpuEngine&& other) noexcept {
  if (this != &other) {
    release();
    adapter_name = std::move(other.adapter_name);
    backend_name = std::move(other.backend_name);
    device = std::move(other.device);
    queue = std::move(other.queue);
    instance = std::move(other.instance);
    api = std::move(other.api);
    thread = std::move(other.thread);
  }
  return *this;
}

GpuEngine::~GpuEngine() {
  release();
}

// Returns at once without a thread. That covers moved-from engines and the local engine in
// create_on_this_thread, whose handles were moved out.
void GpuEngine::release() {
  if (!thread) return;
  // The queue is dropped before the device, and the device before the instance that created it.
  thread->run([this] {
    queue.reset();
    device.reset();
    instance.reset();
  });
  thread.reset();
}

GpuEngineCreation create_gpu_engine(const std::filesystem::path& library) {
  std::unique_ptr<DeviceThread> thread;
  // A failure to start the thread is reported only through no_thread_started, with no error text.
  try {
    thread = std::make_unique<DeviceThread>();
  } catch (const std::system_error&) {
    GpuEngineCreation outcome;
    outcome.no_thread_started = true;
    return outcome;
  }
  // run returns the lambda's result, so creation has finished on the thread before the next line
  // runs.
  GpuEngineCreation outcome = thread->run([&] { return create_on_this_thread(library); });
  // The thread stays only with a successful engine; otherwise it is destroyed here, after the
  // creation's locals were released on it.
  if (outcome.engine) outcome.engine->thread = std::move(thread);
  return outcome;
}

}  // namespace morv

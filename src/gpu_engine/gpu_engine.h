// The process's GPU engine: an adapter, its device and queue.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gpu_engine/device_thread.h"
#include "gpu_engine/webgpu_api.h"

namespace morv {

struct GpuEngine {
  std::string adapter_name;
  std::string backend_name;  // "Vulkan", "Dx12" or "Gl"
  wgpu::Ref<wgpu::Device> device;
  wgpu::Ref<wgpu::Queue> queue;
  // This implementation completes a device's futures only through the instance that created
  // it, so the engine keeps that instance for the waits of the Bloom check.
  wgpu::Ref<wgpu::Instance> instance;
  std::shared_ptr<const wgpu::Library> api;
  // Where the device was created; every call on it runs there, whichever thread asks.
  std::unique_ptr<DeviceThread> thread;

  GpuEngine() = default;
  GpuEngine(GpuEngine&&) = default;
  GpuEngine& operator=(GpuEngine&& other) noexcept;
  // Releases the device, its queue and the instance on their thread, then ends it.
  ~GpuEngine();

 private:
  void release();
};

struct GpuEngineCreation {
  std::optional<GpuEngine> engine;
  std::string error;               // when there is no engine
  bool no_thread_started = false;  // no engine, and nothing worth a log line
};

// Loads the WebGPU library, takes the best-ranked adapter and opens a device on it, all on a new
// device thread. Logs the adapter line before the device request.
GpuEngineCreation create_gpu_engine(
    const std::filesystem::path& library = wgpu::default_library_path());

// What adapter ranking sees of one adapter.
struct AdapterCandidate {
  std::string_view backend_name;
  wgpu::AdapterType type{};
};

// Discrete 1, integrated 2, other 3, CPU 5 (a virtual GPU would be 4; this API reports none).
int adapter_rank(wgpu::AdapterType type);
std::string_view device_type_name(wgpu::AdapterType type);

// The index of the adapter to take: lowest rank, listing order among equals. Requires a
// non-empty list.
size_t pick_adapter(std::span<const AdapterCandidate> candidates);

}  // namespace morv

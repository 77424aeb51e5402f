#include <dlfcn.h>

#include <fmt/format.h>

#include "gpu_engine/webgpu_api.h"

namespace morv::wgpu {

std::string to_string(StringView view) {
  if (view.data == nullptr) return {};
  if (view.length == kStrlen) return std::string(view.data);
  return std::string(view.data, view.length);
}

std::filesystem::path default_library_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::path(kLibraryFileName);
  return exe.parent_path() / kLibraryFileName;
}

bool wait_for_future(const Library& api, Instance instance, Future future) {
  FutureWaitInfo wait{future, 0};
  return api.InstanceWaitAny(instance, 1, &wait, UINT64_MAX) == WaitStatus::success &&
         wait.completed != 0;
}

namespace {

template <typename Fn>
bool resolve(void* library, const char* name, Fn& slot, std::string& missing) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

std::shared_ptr<const Library> load_library(const std::filesystem::path& path, std::string& error) {
  // The implementation starts threads and registers handlers of its own, so it is never
  // unmapped once loaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = fmt::format("WebGPU library not loaded: {}", reason ? reason : path.string());
    return nullptr;
  }
  // The OpenGL back end loads the EGL library whenever it looks for adapters and unloads it with
  // the instance, while the driver behind it keeps allocations of its own: held here, the
  // library stays mapped for the life of the process as the implementation itself does, and
  // leak reports can still name the code that made them.
  dlopen("libEGL.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  auto api = std::make_shared<Library>();
  std::string missing;
  bool ok = true;
#define MORV_RESOLVE(name) ok &= resolve(handle, "wgpu" #name, api->name, missing)
  MORV_RESOLVE(CreateInstance);
  MORV_RESOLVE(InstanceRelease);
  MORV_RESOLVE(InstanceRequestAdapter);
  MORV_RESOLVE(InstanceWaitAny);
  MORV_RESOLVE(AdapterGetInfo);
  MORV_RESOLVE(AdapterGetLimits);
  MORV_RESOLVE(AdapterInfoFreeMembers);
  MORV_RESOLVE(AdapterRequestDevice);
  MORV_RESOLVE(AdapterRelease);
  MORV_RESOLVE(DeviceGetQueue);
  MORV_RESOLVE(DeviceDestroy);
  MORV_RESOLVE(DeviceRelease);
  MORV_RESOLVE(DevicePushErrorScope);
  MORV_RESOLVE(DevicePopErrorScope);
  MORV_RESOLVE(DeviceCreateBuffer);
  MORV_RESOLVE(DeviceCreateShaderModule);
  MORV_RESOLVE(DeviceCreateBindGroupLayout);
  MORV_RESOLVE(DeviceCreatePipelineLayout);
  MORV_RESOLVE(DeviceCreateComputePipeline);
  MORV_RESOLVE(DeviceCreateBindGroup);
  MORV_RESOLVE(DeviceCreateCommandEncoder);
  MORV_RESOLVE(QueueRelease);
  MORV_RESOLVE(QueueSubmit);
  MORV_RESOLVE(BufferGetMappedRange);
  MORV_RESOLVE(BufferGetConstMappedRange);
  MORV_RESOLVE(BufferMapAsync);
  MORV_RESOLVE(BufferUnmap);
  MORV_RESOLVE(BufferRelease);
  MORV_RESOLVE(ShaderModuleRelease);
  MORV_RESOLVE(BindGroupLayoutRelease);
  MORV_RESOLVE(PipelineLayoutRelease);
  MORV_RESOLVE(ComputePipelineRelease);
  MORV_RESOLVE(BindGroupRelease);
  MORV_RESOLVE(CommandEncoderBeginComputePass);
  MORV_RESOLVE(CommandEncoderCopyBufferToBuffer);
  MORV_RESOLVE(CommandEncoderFinish);
  MORV_RESOLVE(CommandEncoderRelease);
  MORV_RESOLVE(ComputePassEncoderSetPipeline);
  MORV_RESOLVE(ComputePassEncoderSetBindGroup);
  MORV_RESOLVE(ComputePassEncoderDispatchWorkgroups);
  MORV_RESOLVE(ComputePassEncoderEnd);
  MORV_RESOLVE(ComputePassEncoderRelease);
  MORV_RESOLVE(CommandBufferRelease);
#undef MORV_RESOLVE
  if (!ok) {
    error = fmt::format("WebGPU library lacks wgpu{}", missing);
    return nullptr;
  }
  return api;
}

}  // namespace morv::wgpu

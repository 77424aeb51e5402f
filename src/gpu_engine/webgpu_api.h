// Our own declarations of the subset of the WebGPU C API that the engine uses, matching the
// build of libwebgpu_wrapper.so that the build places beside the executables. Every struct's size
// and member offsets are pinned below against that build's debug information, so a library
// built against another header revision fails to compile here instead of corrupting memory.
// Enumerator values are the C API's own; the tests on the software driver use each one here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace morv::wgpu {

using Bool = uint32_t;
using Flags = uint64_t;

using Instance = struct WGPUInstanceImpl*;
using Adapter = struct WGPUAdapterImpl*;
using Device = struct WGPUDeviceImpl*;
using Queue = struct WGPUQueueImpl*;
using Buffer = struct WGPUBufferImpl*;
using ShaderModule = struct WGPUShaderModuleImpl*;
using BindGroupLayout = struct WGPUBindGroupLayoutImpl*;
using BindGroup = struct WGPUBindGroupImpl*;
using PipelineLayout = struct WGPUPipelineLayoutImpl*;
using ComputePipeline = struct WGPUComputePipelineImpl*;
using CommandEncoder = struct WGPUCommandEncoderImpl*;
using ComputePassEncoder = struct WGPUComputePassEncoderImpl*;
using CommandBuffer = struct WGPUCommandBufferImpl*;

// Length value meaning "NUL-terminated": to_string reads a non-null view with this length up to
// its terminator and a null one as no text.
inline constexpr size_t kStrlen = SIZE_MAX;
// Default size of BindGroupEntry, binding from the offset to the buffer's end.
inline constexpr uint64_t kWholeSize = UINT64_MAX;
// Default of every 32-bit member of Limits. A Limits left entirely at these values asks for the
// default limits, as the device request does for the core level.
inline constexpr uint32_t kLimitU32Undefined = UINT32_MAX;
inline constexpr uint64_t kLimitU64Undefined = UINT64_MAX;

// Only the WGSL source is ever chained, so this is the one structure type named.
enum class SType : uint32_t { shader_source_wgsl = 0x00000002 };
// request_adapter compares an adapter's reported type with the requested one, so an adapter
// answering with null (1) is never accepted.
enum class BackendType : uint32_t {
  undefined = 0,
  null = 1,
  webgpu = 2,
  d3d11 = 3,
  d3d12 = 4,
  metal = 5,
  vulkan = 6,
  opengl = 7,
  opengles = 8,
};
// unknown (4) ranks 3 and is named "Other"; cpu (3) ranks 5.
enum class AdapterType : uint32_t { discrete_gpu = 1, integrated_gpu = 2, cpu = 3, unknown = 4 };
// kBackends requests core for Vulkan and OpenGL and compatibility for OpenGL ES. Only
// compatibility makes the engine check and raise workgroup limits.
enum class FeatureLevel : uint32_t { undefined = 0, compatibility = 1, core = 2 };
enum class PowerPreference : uint32_t { undefined = 0, low_power = 1, high_performance = 2 };
// wait_any_only is the mode every request here uses; its callbacks complete only inside a wait.
enum class CallbackMode : uint32_t { wait_any_only = 1, allow_process_events = 2 };
enum class WaitStatus : uint32_t { success = 1, timed_out = 2 };
enum class Status : uint32_t { success = 1, error = 2 };
// Each status enum starts success at 1, so a reply member left value-initialized to 0 matches no
// enumerator and compares unequal to success.
enum class RequestAdapterStatus : uint32_t {
  success = 1,
  callback_cancelled = 2,
  unavailable = 3,
  error = 4
};
enum class RequestDeviceStatus : uint32_t { success = 1, callback_cancelled = 2, error = 3 };
enum class MapAsyncStatus : uint32_t {
  success = 1,
  callback_cancelled = 2,
  error = 3,
  aborted = 4
};
enum class ErrorFilter : uint32_t { validation = 1, out_of_memory = 2, internal = 3 };
enum class ErrorType : uint32_t {
  no_error = 1,
  validation = 2,
  out_of_memory = 3,
  internal = 4,
  unknown = 5
};
enum class PopErrorScopeStatus : uint32_t { success = 1, callback_cancelled = 2, error = 3 };
// binding_not_used is 0, so a zeroed buffer layout marks the entry's buffer slot unused, while
// undefined is the distinct value 1.
enum class BufferBindingType : uint32_t {
  binding_not_used = 0,
  undefined = 1,
  uniform = 2,
  storage = 3,
  read_only_storage = 4
};

namespace buffer_usage {
// Flags ORed into BufferDescriptor::usage, for example map_read | copy_dst (0x9) for a staging
// buffer.
inline constexpr Flags map_read = 0x1;
inline constexpr Flags copy_src = 0x4;
inline constexpr Flags copy_dst = 0x8;
inline constexpr Flags uniform = 0x40;
inline constexpr Flags storage = 0x80;
}  // namespace buffer_usage
// Visibility bit for a BindGroupLayoutEntry used only by compute shaders.
inline constexpr Flags kShaderStageCompute = 0x4;
// Mode for BufferMapAsync. Reading back needs a buffer created with buffer_usage::map_read.
inline constexpr Flags kMapModeRead = 0x1;

// The default is a null pointer with length 0.
struct StringView {
  const char* data = nullptr;
  size_t length = 0;
};
// Copies no text, so the string_view's characters must outlive every use of the result; string
// literals, as in the device label, do.
inline StringView string_view_of(std::string_view text) {
  return {text.data(), text.size()};
}
// A null view with kStrlen is the API's "no text"; a non-null one with kStrlen is NUL-terminated.
std::string to_string(StringView view);

struct ChainedStruct {
  const ChainedStruct* next = nullptr;
  SType s_type{};
};

// An opaque number handed back by asynchronous calls and passed to InstanceWaitAny.
struct Future {
  uint64_t id = 0;
};

// completed is set by the wait for each future in the array that has finished.
struct FutureWaitInfo {
  Future future;
  Bool completed = 0;
};

struct InstanceCapabilities {
  ChainedStruct* next_in_chain = nullptr;
  Bool timed_wait_any_enable = 0;
  // size_t, so the member lands at 0x10 after four bytes of padding, as pinned below.
  size_t timed_wait_any_max_count = 0;
};

struct InstanceDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  InstanceCapabilities capabilities;
};

struct RequestAdapterOptions {
  const ChainedStruct* next_in_chain = nullptr;
  FeatureLevel feature_level{};
  PowerPreference power_preference{};
  Bool force_fallback_adapter = 0;
  BackendType backend_type{};
  // Left null: the engine only computes and asks for no surface.
  void* compatible_surface = nullptr;
};

// Every callback-info struct of this revision has this one layout.
template <typename Callback>
struct CallbackInfo {
  // Every instantiation shares one layout because only the function-pointer type of callback
  // differs, so pinning the BufferMapCallback one below pins them all.
  const ChainedStruct* next_in_chain = nullptr;
  CallbackMode mode{};
  Callback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

using RequestAdapterCallback = void (*)(RequestAdapterStatus, Adapter, StringView, void*, void*);
using RequestDeviceCallback = void (*)(RequestDeviceStatus, Device, StringView, void*, void*);
using BufferMapCallback = void (*)(MapAsyncStatus, StringView, void*, void*);
using PopErrorScopeCallback = void (*)(PopErrorScopeStatus, ErrorType, StringView, void*, void*);
using DeviceLostCallback = void (*)(const Device*, uint32_t, StringView, void*, void*);
using UncapturedErrorCallback = void (*)(const Device*, ErrorType, StringView, void*, void*);

// Has no mode member, which is why it is 32 bytes against CallbackInfo's 40.
struct UncapturedErrorCallbackInfo {
  const ChainedStruct* next_in_chain = nullptr;
  UncapturedErrorCallback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

// The four strings stay owned by the library until AdapterInfoFreeMembers, so they must be copied
// before that call.
struct AdapterInfo {
  ChainedStruct* next_in_chain = nullptr;
  StringView vendor;
  StringView architecture;
  StringView device;
  StringView description;
  BackendType backend_type{};
  AdapterType adapter_type{};
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subgroup_min_size = 0;
  uint32_t subgroup_max_size = 0;
};

// Every member starts undefined, so a request sets only the limits it needs; the engine sets just
// the two workgroup ones.
struct Limits {
  ChainedStruct* next_in_chain = nullptr;
  uint32_t max_texture_dimension_1d = kLimitU32Undefined;
  uint32_t max_texture_dimension_2d = kLimitU32Undefined;
  uint32_t max_texture_dimension_3d = kLimitU32Undefined;
  uint32_t max_texture_array_layers = kLimitU32Undefined;
  uint32_t max_bind_groups = kLimitU32Undefined;
  uint32_t max_bind_groups_plus_vertex_buffers = kLimitU32Undefined;
  uint32_t max_bindings_per_bind_group = kLimitU32Undefined;
  uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = kLimitU32Undefined;
  uint32_t max_dynamic_storage_buffers_per_pipeline_layout = kLimitU32Undefined;
  uint32_t max_sampled_textures_per_shader_stage = kLimitU32Undefined;
  uint32_t max_samplers_per_shader_stage = kLimitU32Undefined;
  uint32_t max_storage_buffers_per_shader_stage = kLimitU32Undefined;
  uint32_t max_storage_textures_per_shader_stage = kLimitU32Undefined;
  uint32_t max_uniform_buffers_per_shader_stage = kLimitU32Undefined;
  uint64_t max_uniform_buffer_binding_size = kLimitU64Undefined;
  uint64_t max_storage_buffer_binding_size = kLimitU64Undefined;
  uint32_t min_uniform_buffer_offset_alignment = kLimitU32Undefined;
  uint32_t min_storage_buffer_offset_alignment = kLimitU32Undefined;
  uint32_t max_vertex_buffers = kLimitU32Undefined;
  uint64_t max_buffer_size = kLimitU64Undefined;
  uint32_t max_vertex_attributes = kLimitU32Undefined;
  uint32_t max_vertex_buffer_array_stride = kLimitU32Undefined;
  uint32_t max_inter_stage_shader_variables = kLimitU32Undefined;
  uint32_t max_color_attachments = kLimitU32Undefined;
  uint32_t max_color_attachment_bytes_per_sample = kLimitU32Undefined;
  uint32_t max_compute_workgroup_storage_size = kLimitU32Undefined;
  uint32_t max_compute_invocations_per_workgroup = kLimitU32Undefined;
  uint32_t max_compute_workgroup_size_x = kLimitU32Undefined;
  uint32_t max_compute_workgroup_size_y = kLimitU32Undefined;
  uint32_t max_compute_workgroup_size_z = kLimitU32Undefined;
  uint32_t max_compute_workgroups_per_dimension = kLimitU32Undefined;
  uint32_t max_immediate_size = kLimitU32Undefined;
};

struct QueueDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
};

struct DeviceDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  size_t required_feature_count = 0;
  const uint32_t* required_features = nullptr;
  // Null means the default limits.
  const Limits* required_limits = nullptr;
  QueueDescriptor default_queue;
  CallbackInfo<DeviceLostCallback> device_lost_callback_info;
  UncapturedErrorCallbackInfo uncaptured_error_callback_info;
};

struct BufferDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  Flags usage = 0;
  uint64_t size = 0;
  // A Bool, so it is set with 0 or 1 rather than true or false.
  Bool mapped_at_creation = 0;
};

// chain comes first, so a pointer to this struct can serve as a ChainedStruct* in a descriptor's
// next_in_chain.
struct ShaderSourceWgsl {
  ChainedStruct chain{nullptr, SType::shader_source_wgsl};
  StringView code;
};

// Holds no code member: the WGSL source reaches it only through a chained ShaderSourceWgsl.
struct ShaderModuleDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
};

struct BufferBindingLayout {
  const ChainedStruct* next_in_chain = nullptr;
  BufferBindingType type{};
  Bool has_dynamic_offset = 0;
  uint64_t min_binding_size = 0;
};

// Sampler, texture and storage-texture layouts are left zeroed: "binding not used".
struct UnusedBindingLayout16 {
  const ChainedStruct* next_in_chain = nullptr;
  // Zero in type marks the sampler slot unused.
  uint32_t type = 0;
};
// The same zeroing serves the texture and storage-texture slots, whose extra members stay zero.
struct UnusedBindingLayout24 {
  const ChainedStruct* next_in_chain = nullptr;
  uint32_t type = 0;
  uint32_t dimension = 0;
  uint32_t third = 0;
};

// Every entry carries all four binding kinds. The engine fills only buffer and leaves the rest
// zeroed, so their type 0 means unused.
struct BindGroupLayoutEntry {
  const ChainedStruct* next_in_chain = nullptr;
  uint32_t binding = 0;
  // 64-bit Flags, so it starts at 0x10 after four bytes of padding following binding.
  Flags visibility = 0;
  uint32_t binding_array_size = 0;
  BufferBindingLayout buffer;
  UnusedBindingLayout16 sampler;
  UnusedBindingLayout24 texture;
  UnusedBindingLayout24 storage_texture;
};

struct BindGroupLayoutDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  size_t entry_count = 0;
  const BindGroupLayoutEntry* entries = nullptr;
};

struct PipelineLayoutDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  size_t bind_group_layout_count = 0;
  const BindGroupLayout* bind_group_layouts = nullptr;
  uint32_t immediate_size = 0;
};

struct ComputeState {
  const ChainedStruct* next_in_chain = nullptr;
  ShaderModule module = nullptr;
  StringView entry_point;
  size_t constant_count = 0;
  const void* constants = nullptr;
};

struct ComputePipelineDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  PipelineLayout layout = nullptr;
  ComputeState compute;
};

struct BindGroupEntry {
  const ChainedStruct* next_in_chain = nullptr;
  uint32_t binding = 0;
  Buffer buffer = nullptr;
  uint64_t offset = 0;
  // kWholeSize binds from offset to the end of the buffer.
  uint64_t size = kWholeSize;
  void* sampler = nullptr;
  void* texture_view = nullptr;
};

struct BindGroupDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  BindGroupLayout layout = nullptr;
  size_t entry_count = 0;
  const BindGroupEntry* entries = nullptr;
};

// Serves both the command encoder and the command buffer, whose descriptors share this layout.
struct LabelledDescriptor {  // command encoder and command buffer descriptors
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
};

struct ComputePassDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  // Left null: no timestamps are written.
  const void* timestamp_writes = nullptr;
};

// Fails compilation when a struct's size differs from the library build's.
#define MORV_PIN(type, size) static_assert(sizeof(type) == (size), #type " size")
// Fails compilation when a member sits at another offset.
#define MORV_AT(type, member, offset) \
  static_assert(offsetof(type, member) == (offset), #type "." #member " offset")
// The pinned values assume 8-byte pointers and size_t, so StringView is 8 + 8 = 16 bytes; on a
// 32-bit target these assertions fail.
MORV_PIN(StringView, 16);
MORV_AT(StringView, length, 0x08);
MORV_PIN(ChainedStruct, 16);
MORV_AT(ChainedStruct, s_type, 0x08);
MORV_PIN(Future, 8);
MORV_PIN(FutureWaitInfo, 16);
MORV_AT(FutureWaitInfo, completed, 0x08);
MORV_PIN(InstanceCapabilities, 24);
MORV_AT(InstanceCapabilities, timed_wait_any_enable, 0x08);
MORV_AT(InstanceCapabilities, timed_wait_any_max_count, 0x10);
MORV_PIN(InstanceDescriptor, 32);
MORV_AT(InstanceDescriptor, capabilities, 0x08);
MORV_PIN(RequestAdapterOptions, 32);
MORV_AT(RequestAdapterOptions, feature_level, 0x08);
MORV_AT(RequestAdapterOptions, power_preference, 0x0c);
MORV_AT(RequestAdapterOptions, force_fallback_adapter, 0x10);
MORV_AT(RequestAdapterOptions, backend_type, 0x14);
MORV_AT(RequestAdapterOptions, compatible_surface, 0x18);
// Pinned through one instantiation only; the others share its layout.
MORV_PIN(CallbackInfo<BufferMapCallback>, 40);
MORV_AT(CallbackInfo<BufferMapCallback>, mode, 0x08);
MORV_AT(CallbackInfo<BufferMapCallback>, callback, 0x10);
MORV_AT(CallbackInfo<BufferMapCallback>, userdata1, 0x18);
MORV_AT(CallbackInfo<BufferMapCallback>, userdata2, 0x20);
MORV_PIN(UncapturedErrorCallbackInfo, 32);
MORV_AT(UncapturedErrorCallbackInfo, callback, 0x08);
MORV_PIN(AdapterInfo, 96);
MORV_AT(AdapterInfo, vendor, 0x08);
MORV_AT(AdapterInfo, architecture, 0x18);
MORV_AT(AdapterInfo, device, 0x28);
MORV_AT(AdapterInfo, description, 0x38);
MORV_AT(AdapterInfo, backend_type, 0x48);
MORV_AT(AdapterInfo, adapter_type, 0x4c);
MORV_AT(AdapterInfo, vendor_id, 0x50);
MORV_AT(AdapterInfo, subgroup_max_size, 0x5c);
// max_immediate_size at 0x94 plus 4 bytes gives 0x98, the 152 bytes pinned.
MORV_PIN(Limits, 152);
MORV_AT(Limits, max_storage_buffers_per_shader_stage, 0x34);
MORV_AT(Limits, max_uniform_buffer_binding_size, 0x40);
MORV_AT(Limits, max_storage_buffer_binding_size, 0x48);
MORV_AT(Limits, max_vertex_buffers, 0x58);
MORV_AT(Limits, max_buffer_size, 0x60);
MORV_AT(Limits, max_compute_invocations_per_workgroup, 0x80);
MORV_AT(Limits, max_compute_workgroup_size_x, 0x84);
MORV_AT(Limits, max_compute_workgroups_per_dimension, 0x90);
MORV_AT(Limits, max_immediate_size, 0x94);
MORV_PIN(QueueDescriptor, 24);
// device_lost_callback_info at 0x48 (72) plus 40 ends at 0x70 (112), where the 32-byte uncaptured
// error info ends the struct at 144.
MORV_PIN(DeviceDescriptor, 144);
MORV_AT(DeviceDescriptor, label, 0x08);
MORV_AT(DeviceDescriptor, required_feature_count, 0x18);
MORV_AT(DeviceDescriptor, required_features, 0x20);
MORV_AT(DeviceDescriptor, required_limits, 0x28);
MORV_AT(DeviceDescriptor, default_queue, 0x30);
MORV_AT(DeviceDescriptor, device_lost_callback_info, 0x48);
MORV_AT(DeviceDescriptor, uncaptured_error_callback_info, 0x70);
MORV_PIN(BufferDescriptor, 48);
MORV_AT(BufferDescriptor, usage, 0x18);
MORV_AT(BufferDescriptor, size, 0x20);
MORV_AT(BufferDescriptor, mapped_at_creation, 0x28);
MORV_PIN(ShaderSourceWgsl, 32);
MORV_AT(ShaderSourceWgsl, code, 0x10);
MORV_PIN(ShaderModuleDescriptor, 24);
MORV_PIN(BufferBindingLayout, 24);
MORV_AT(BufferBindingLayout, type, 0x08);
MORV_AT(BufferBindingLayout, has_dynamic_offset, 0x0c);
MORV_AT(BufferBindingLayout, min_binding_size, 0x10);
MORV_PIN(UnusedBindingLayout16, 16);
MORV_PIN(UnusedBindingLayout24, 24);
// storage_texture at 0x60 (96) plus 24 bytes gives 120.
MORV_PIN(BindGroupLayoutEntry, 120);
MORV_AT(BindGroupLayoutEntry, binding, 0x08);
MORV_AT(BindGroupLayoutEntry, visibility, 0x10);
MORV_AT(BindGroupLayoutEntry, binding_array_size, 0x18);
MORV_AT(BindGroupLayoutEntry, buffer, 0x20);
MORV_AT(BindGroupLayoutEntry, sampler, 0x38);
MORV_AT(BindGroupLayoutEntry, texture, 0x48);
MORV_AT(BindGroupLayoutEntry, storage_texture, 0x60);
MORV_PIN(BindGroupLayoutDescriptor, 40);
MORV_AT(BindGroupLayoutDescriptor, entry_count, 0x18);
MORV_AT(BindGroupLayoutDescriptor, entries, 0x20);
MORV_PIN(PipelineLayoutDescriptor, 48);
MORV_AT(PipelineLayoutDescriptor, bind_group_layout_count, 0x18);
MORV_AT(PipelineLayoutDescriptor, bind_group_layouts, 0x20);
MORV_AT(PipelineLayoutDescriptor, immediate_size, 0x28);
MORV_PIN(ComputeState, 48);
MORV_AT(ComputeState, module, 0x08);
MORV_AT(ComputeState, entry_point, 0x10);
MORV_AT(ComputeState, constant_count, 0x20);
MORV_AT(ComputeState, constants, 0x28);
MORV_PIN(ComputePipelineDescriptor, 80);
MORV_AT(ComputePipelineDescriptor, layout, 0x18);
MORV_AT(ComputePipelineDescriptor, compute, 0x20);
MORV_PIN(BindGroupEntry, 56);
MORV_AT(BindGroupEntry, binding, 0x08);
MORV_AT(BindGroupEntry, buffer, 0x10);
MORV_AT(BindGroupEntry, offset, 0x18);
MORV_AT(BindGroupEntry, size, 0x20);
MORV_AT(BindGroupEntry, sampler, 0x28);
MORV_AT(BindGroupEntry, texture_view, 0x30);
MORV_PIN(BindGroupDescriptor, 48);
MORV_AT(BindGroupDescriptor, layout, 0x18);
MORV_AT(BindGroupDescriptor, entry_count, 0x20);
MORV_AT(BindGroupDescriptor, entries, 0x28);
MORV_PIN(LabelledDescriptor, 24);
MORV_PIN(ComputePassDescriptor, 32);
MORV_AT(ComputePassDescriptor, timestamp_writes, 0x18);
#undef MORV_AT
#undef MORV_PIN

// The entry points resolved from the library, named as the C API names them without "wgpu".
struct Library {
  // Filled by load_library, and a Library is returned only when every entry point resolves, so
  // callers invoke these pointers without null checks.
  Instance (*CreateInstance)(const InstanceDescriptor*);
  void (*InstanceRelease)(Instance);
  Future (*InstanceRequestAdapter)(Instance, const RequestAdapterOptions*,
                                   CallbackInfo<RequestAdapterCallback>);
  // Takes the number of entries, the FutureWaitInfo array and a timeout; the instance must have
  // timed waits enabled for a nonzero timeout.
  WaitStatus (*InstanceWaitAny)(Instance, size_t, FutureWaitInfo*, uint64_t);
  Status (*AdapterGetInfo)(Adapter, AdapterInfo*);
  Status (*AdapterGetLimits)(Adapter, Limits*);
  // Takes the info by value and frees the strings its views point to.
  void (*AdapterInfoFreeMembers)(AdapterInfo);
  Future (*AdapterRequestDevice)(Adapter, const DeviceDescriptor*,
                                 CallbackInfo<RequestDeviceCallback>);
  void (*AdapterRelease)(Adapter);
  Queue (*DeviceGetQueue)(Device);
  void (*DeviceDestroy)(Device);
  void (*DeviceRelease)(Device);
  void (*DevicePushErrorScope)(Device, ErrorFilter);
  Future (*DevicePopErrorScope)(Device, CallbackInfo<PopErrorScopeCallback>);
  Buffer (*DeviceCreateBuffer)(Device, const BufferDescriptor*);
  ShaderModule (*DeviceCreateShaderModule)(Device, const ShaderModuleDescriptor*);
  BindGroupLayout (*DeviceCreateBindGroupLayout)(Device, const BindGroupLayoutDescriptor*);
  PipelineLayout (*DeviceCreatePipelineLayout)(Device, const PipelineLayoutDescriptor*);
  ComputePipeline (*DeviceCreateComputePipeline)(Device, const ComputePipelineDescriptor*);
  BindGroup (*DeviceCreateBindGroup)(Device, const BindGroupDescriptor*);
  CommandEncoder (*DeviceCreateCommandEncoder)(Device, const LabelledDescriptor*);
  void (*QueueRelease)(Queue);
  void (*QueueSubmit)(Queue, size_t, const CommandBuffer*);
  // Offset and size are size_t here but uint64_t in CommandEncoderCopyBufferToBuffer.
  void* (*BufferGetMappedRange)(Buffer, size_t, size_t);
  const void* (*BufferGetConstMappedRange)(Buffer, size_t, size_t);
  Future (*BufferMapAsync)(Buffer, Flags, size_t, size_t, CallbackInfo<BufferMapCallback>);
  void (*BufferUnmap)(Buffer);
  void (*BufferRelease)(Buffer);
  void (*ShaderModuleRelease)(ShaderModule);
  void (*BindGroupLayoutRelease)(BindGroupLayout);
  void (*PipelineLayoutRelease)(PipelineLayout);
  void (*ComputePipelineRelease)(ComputePipeline);
  void (*BindGroupRelease)(BindGroup);
  ComputePassEncoder (*CommandEncoderBeginComputePass)(CommandEncoder,
                                                       const ComputePassDescriptor*);
  void (*CommandEncoderCopyBufferToBuffer)(CommandEncoder, Buffer, uint64_t, Buffer, uint64_t,
                                           uint64_t);
  CommandBuffer (*CommandEncoderFinish)(CommandEncoder, const LabelledDescriptor*);
  void (*CommandEncoderRelease)(CommandEncoder);
  void (*ComputePassEncoderSetPipeline)(ComputePassEncoder, ComputePipeline);
  void (*ComputePassEncoderSetBindGroup)(ComputePassEncoder, uint32_t, BindGroup, size_t,
                                         const uint32_t*);
  void (*ComputePassEncoderDispatchWorkgroups)(ComputePassEncoder, uint32_t, uint32_t, uint32_t);
  void (*ComputePassEncoderEnd)(ComputePassEncoder);
  void (*ComputePassEncoderRelease)(ComputePassEncoder);
  void (*CommandBufferRelease)(CommandBuffer);
};

// The name default_library_path looks for beside the running executable.
inline constexpr std::string_view kLibraryFileName = "libwebgpu_wrapper.so";

// The library beside the running executable.
std::filesystem::path default_library_path();

// Loads the library and resolves every entry point; nullptr with `error` set when it cannot.
// The library stays mapped for the life of the process once loaded.
std::shared_ptr<const Library> load_library(const std::filesystem::path& path, std::string& error);

// Blocks until the future has completed and its callback has run; false when the wait failed.
bool wait_for_future(const Library& api, Instance instance, Future future);

// One overload per handle type. Ref<Handle>::reset picks the matching one by overload resolution,
// which works because each handle is a distinct pointer type.
inline void release(const Library& api, Instance h) {
  api.InstanceRelease(h);
}
inline void release(const Library& api, Adapter h) {
  api.AdapterRelease(h);
}
inline void release(const Library& api, Device h) {
  api.DeviceRelease(h);
}
inline void release(const Library& api, Queue h) {
  api.QueueRelease(h);
}
inline void release(const Library& api, Buffer h) {
  api.BufferRelease(h);
}
inline void release(const Library& api, ShaderModule h) {
  api.ShaderModuleRelease(h);
}
inline void release(const Library& api, BindGroupLayout h) {
  api.BindGroupLayoutRelease(h);
}
inline void release(const Library& api, PipelineLayout h) {
  api.PipelineLayoutRelease(h);
}
inline void release(const Library& api, ComputePipeline h) {
  api.ComputePipelineRelease(h);
}
inline void release(const Library& api, BindGroup h) {
  api.BindGroupRelease(h);
}
inline void release(const Library& api, CommandEncoder h) {
  api.CommandEncoderRelease(h);
}
inline void release(const Library& api, ComputePassEncoder h) {
  api.ComputePassEncoderRelease(h);
}
inline void release(const Library& api, CommandBuffer h) {
  api.CommandBufferRelease(h);
}

// One owned reference to an API object, released when the owner goes.
template <typename Handle>
class Ref {
 public:
  Ref() = default;
  // Takes over one reference the caller already holds; nothing is retained here. The shared api
  // keeps the entry points alive for the release.
  Ref(std::shared_ptr<const Library> api, Handle handle) : api_(std::move(api)), handle_(handle) {}
  // Nulls other's handle, so only one Ref releases the reference.
  Ref(Ref&& other) noexcept : api_(std::move(other.api_)), handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  // Releases the current reference before taking over the other one; self-assignment is a no-op.
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      api_ = std::move(other.api_);
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  Handle get() const { return handle_; }
  // False for a default-constructed or moved-from Ref and for a failed creation that returned
  // null.
  explicit operator bool() const { return handle_ != nullptr; }

  // Release runs on the calling thread, which is why GpuEngine resets its handles inside a call on
  // its device thread.
  void reset() {
    // The null check also protects a default-constructed Ref, whose api_ is empty, from being
    // dereferenced.
    if (handle_) release(*api_, handle_);
    handle_ = nullptr;
  }

 private:
  // A copy of the shared table per Ref keeps the entry points available as long as any handle is
  // alive.
  std::shared_ptr<const Library> api_;
  Handle handle_ = nullptr;
};

}  // namespace morv::wgpu

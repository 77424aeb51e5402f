/*
 * Runs Bloom membership checks as compute dispatches on the engine's device. The filter words and
 * query pairs are uploaded in buffers mapped at creation, and a four-binding pipeline runs in
 * 256-wide workgroups. Its output is copied to a staging buffer that is mapped and read back as
 * one uint32 per query. run_gpu_bloom_check settles empty and degenerate inputs on the calling
 * thread and refuses filters the device cannot bind or whose bits outrun the words. It then runs
 * the queries in chunks on the device thread. Each chunk wraps object creation in ErrorScopes, and
 * send_map_result and readback_error turn the map outcome into error text.
 */
#include <array>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "gpu_engine/bloom_check.h"
#include "gpu_engine/bloom_check_shader.h"
#include "gpu_engine/error_scopes.h"
#include "gpu_engine/readback.h"

namespace morv {

namespace {

using Clock = std::chrono::steady_clock;

// Default device limits: 65,535 workgroups of 256 per dispatch, 128 MiB per storage binding.
constexpr uint32_t kWorkgroupSize = 256;
// 65,535 × 256 = 16,776,960 queries per dispatch.
constexpr size_t kMaxQueriesPerDispatch = size_t{65535} * kWorkgroupSize;
// 134,217,728 bytes / 4 = 33,554,432 words.
constexpr size_t kMaxFilterWords = size_t{134217728} / sizeof(uint32_t);

// Truncates toward zero milliseconds.
uint64_t whole_ms(Clock::duration elapsed) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string_view map_status_name(wgpu::MapAsyncStatus status) {
  switch (status) {
    case wgpu::MapAsyncStatus::success:
      return "Success";
    case wgpu::MapAsyncStatus::callback_cancelled:
      return "CallbackCancelled";
    case wgpu::MapAsyncStatus::error:
      return "Error";
    case wgpu::MapAsyncStatus::aborted:
      return "Aborted";
  }
  return "Unknown";
}

// Uses mapped_at_creation only when contents are given, then copies and unmaps so the queue can
// use the buffer. Every size passed here is a multiple of 4 bytes, as mapping at creation
// requires.
wgpu::Ref<wgpu::Buffer> create_buffer(const GpuEngine& engine, std::string_view label,
                                      wgpu::Flags usage, uint64_t size, const void* contents) {
  wgpu::BufferDescriptor descriptor;
  descriptor.label = wgpu::string_view_of(label);
  descriptor.usage = usage;
  descriptor.size = size;
  descriptor.mapped_at_creation = contents != nullptr;
  wgpu::Ref<wgpu::Buffer> buffer(engine.api,
                                 engine.api->DeviceCreateBuffer(engine.device.get(), &descriptor));
  if (buffer && contents != nullptr) {
    // A buffer that failed to allocate may offer no range; the error scope reports it.
    if (void* range = engine.api->BufferGetMappedRange(buffer.get(), 0, size)) {
      std::memcpy(range, contents, size);
    }
    engine.api->BufferUnmap(buffer.get());
  }
  return buffer;
}

wgpu::BindGroupLayoutEntry layout_entry(uint32_t binding, wgpu::BufferBindingType type) {
  wgpu::BindGroupLayoutEntry entry;
  entry.binding = binding;
  entry.visibility = wgpu::kShaderStageCompute;
  entry.buffer.type = type;
  return entry;
}

// Everything one dispatch creates, released together once the answers are read.
struct CheckObjects {
  wgpu::Ref<wgpu::ShaderModule> shader;
  wgpu::Ref<wgpu::Buffer> params;
  wgpu::Ref<wgpu::Buffer> bits;
  wgpu::Ref<wgpu::Buffer> queries;
  wgpu::Ref<wgpu::Buffer> output;
  wgpu::Ref<wgpu::Buffer> staging;
  wgpu::Ref<wgpu::BindGroupLayout> bind_group_layout;
  wgpu::Ref<wgpu::PipelineLayout> pipeline_layout;
  wgpu::Ref<wgpu::ComputePipeline> pipeline;
  wgpu::Ref<wgpu::BindGroup> bind_group;
  // False when creation stopped early; the caller must then not map staging.
  bool submitted = false;
};

// Creates the objects, records the pass and the copy to staging, and submits them.
CheckObjects record_and_submit(const GpuEngine& engine, std::span<const uint32_t> words,
                               std::span<const uint32_t> pairs, uint32_t m, uint32_t k) {
  const auto& api = engine.api;
  const wgpu::Device device = engine.device.get();
  // Fits in uint32 because each chunk holds at most kMaxQueriesPerDispatch pairs.
  const uint32_t n = static_cast<uint32_t>(pairs.size() / 2);
  CheckObjects objects;

  wgpu::ShaderSourceWgsl source;
  source.code = wgpu::string_view_of(kBloomCheckShader);
  wgpu::ShaderModuleDescriptor shader_descriptor;
  shader_descriptor.next_in_chain = &source.chain;
  shader_descriptor.label = wgpu::string_view_of("Bloom Check Shader");
  objects.shader = {api, api->DeviceCreateShaderModule(device, &shader_descriptor)};

  // Four uint32 values, 16 bytes in all, with the last one zero.
  const std::array<uint32_t, 4> params = {m, k, n, 0};
  objects.params =
      create_buffer(engine, "Bloom Params", wgpu::buffer_usage::uniform, sizeof params, &params);
  objects.bits = create_buffer(engine, "Bloom Bits", wgpu::buffer_usage::storage,
                               words.size_bytes(), words.data());
  objects.queries = create_buffer(engine, "Bloom Queries", wgpu::buffer_usage::storage,
                                  pairs.size_bytes(), pairs.data());
  // One uint32 per answer; for example n = 1000 gives 4000 bytes.
  const uint64_t output_size = uint64_t{4} * n;
  objects.output = create_buffer(engine, "Bloom Output",
                                 wgpu::buffer_usage::storage | wgpu::buffer_usage::copy_src,
                                 output_size, nullptr);
  objects.staging = create_buffer(engine, "Bloom Staging",
                                  wgpu::buffer_usage::map_read | wgpu::buffer_usage::copy_dst,
                                  output_size, nullptr);
  // A buffer whose initial contents could not be allocated comes back as no buffer at all.
  if (!objects.params || !objects.bits || !objects.queries || !objects.output || !objects.staging) {
    // Returning here leaves submitted false, so nothing is mapped.
    return objects;
  }

  // Binding numbers 0 to 3 must match the bind group entries below.
  const std::array layout_entries = {
      layout_entry(0, wgpu::BufferBindingType::uniform),
      layout_entry(1, wgpu::BufferBindingType::read_only_storage),
      layout_entry(2, wgpu::BufferBindingType::read_only_storage),
      layout_entry(3, wgpu::BufferBindingType::storage),
  };
  wgpu::BindGroupLayoutDescriptor layout_descriptor;
  layout_descriptor.label = wgpu::string_view_of("Bloom BGL");
  layout_descriptor.entry_count = layout_entries.size();
  layout_descriptor.entries = layout_entries.data();
  objects.bind_group_layout = {api, api->DeviceCreateBindGroupLayout(device, &layout_descriptor)};

  const wgpu::BindGroupLayout group_layouts[] = {objects.bind_group_layout.get()};
  wgpu::PipelineLayoutDescriptor pipeline_layout_descriptor;
  pipeline_layout_descriptor.label = wgpu::string_view_of("Bloom Pipeline Layout");
  pipeline_layout_descriptor.bind_group_layout_count = 1;
  pipeline_layout_descriptor.bind_group_layouts = group_layouts;
  objects.pipeline_layout = {api,
                             api->DeviceCreatePipelineLayout(device, &pipeline_layout_descriptor)};

  wgpu::ComputePipelineDescriptor pipeline_descriptor;
  pipeline_descriptor.label = wgpu::string_view_of("Bloom Pipeline");
  pipeline_descriptor.layout = objects.pipeline_layout.get();
  pipeline_descriptor.compute.module = objects.shader.get();
  pipeline_descriptor.compute.entry_point = wgpu::string_view_of("main");
  objects.pipeline = {api, api->DeviceCreateComputePipeline(device, &pipeline_descriptor)};

  const std::array bind_entries = {
      wgpu::BindGroupEntry{nullptr, 0, objects.params.get(), 0, wgpu::kWholeSize, nullptr, nullptr},
      wgpu::BindGroupEntry{nullptr, 1, objects.bits.get(), 0, wgpu::kWholeSize, nullptr, nullptr},
      wgpu::BindGroupEntry{nullptr, 2, objects.queries.get(), 0, wgpu::kWholeSize, nullptr,
                           nullptr},
      wgpu::BindGroupEntry{nullptr, 3, objects.output.get(), 0, wgpu::kWholeSize, nullptr, nullptr},
  };
  wgpu::BindGroupDescriptor bind_group_descriptor;
  bind_group_descriptor.label = wgpu::string_view_of("Bloom Bind Group");
  bind_group_descriptor.layout = objects.bind_group_layout.get();
  bind_group_descriptor.entry_count = bind_entries.size();
  bind_group_descriptor.entries = bind_entries.data();
  objects.bind_group = {api, api->DeviceCreateBindGroup(device, &bind_group_descriptor)};

  wgpu::LabelledDescriptor encoder_descriptor{nullptr, wgpu::string_view_of("Bloom Encoder")};
  wgpu::Ref<wgpu::CommandEncoder> encoder(
      api, api->DeviceCreateCommandEncoder(device, &encoder_descriptor));
  wgpu::ComputePassDescriptor pass_descriptor;
  pass_descriptor.label = wgpu::string_view_of("Bloom Pass");
  {
    // The pass lives in its own block, so its reference is released after End and before the
    // encoder is finished.
    wgpu::Ref<wgpu::ComputePassEncoder> pass(
        api, api->CommandEncoderBeginComputePass(encoder.get(), &pass_descriptor));
    api->ComputePassEncoderSetPipeline(pass.get(), objects.pipeline.get());
    api->ComputePassEncoderSetBindGroup(pass.get(), 0, objects.bind_group.get(), 0, nullptr);
    // Rounds up to whole workgroups: n = 1000 gives 4 groups, which is 1024 invocations.
    api->ComputePassEncoderDispatchWorkgroups(pass.get(), (n + 255u) >> 8, 1, 1);
    api->ComputePassEncoderEnd(pass.get());
  }
  // The output is copied to staging because a map-read buffer may only be a copy destination.
  api->CommandEncoderCopyBufferToBuffer(encoder.get(), objects.output.get(), 0,
                                        objects.staging.get(), 0, output_size);
  wgpu::LabelledDescriptor command_descriptor{};
  wgpu::Ref<wgpu::CommandBuffer> commands(
      api, api->CommandEncoderFinish(encoder.get(), &command_descriptor));
  const wgpu::CommandBuffer submitted[] = {commands.get()};
  api->QueueSubmit(engine.queue.get(), 1, submitted);
  objects.submitted = true;
  return objects;
}

// One dispatch over at most kMaxQueriesPerDispatch pairs; appends its answers. `read_at` is set
// once the answers are read, before the objects are released.
std::optional<std::string> check_on_device(const GpuEngine& engine, std::span<const uint32_t> words,
                                           std::span<const uint32_t> pairs, uint32_t m, uint32_t k,
                                           std::vector<bool>& answers, Clock::time_point& read_at) {
  const size_t n = pairs.size() / 2;
  const auto& api = engine.api;
  ErrorScopes scopes(engine);
  const CheckObjects objects = record_and_submit(engine, words, pairs, m, k);
  // Popped right after submit, so errors from creating objects are known before mapping.
  const std::optional<std::string> object_error = scopes.pop();
  if (!objects.submitted) return object_error.value_or("GPU buffer allocation failed");

  MapChannel channel;
  wgpu::CallbackInfo<wgpu::BufferMapCallback> callback;
  callback.mode = wgpu::CallbackMode::wait_any_only;
  callback.callback = send_map_result;
  callback.userdata1 = &channel;
  // Maps only the 4 × n bytes that hold this chunk's answers.
  const wgpu::Future mapped =
      api->BufferMapAsync(objects.staging.get(), wgpu::kMapModeRead, 0, 4 * n, callback);
  // The wait runs the callback on this thread once the submitted work is done.
  wgpu::wait_for_future(*api, engine.instance.get(), mapped);
  // A failed map is reported ahead of any object error.
  if (auto error = readback_error(channel)) return error;
  // An object error discards answers even though the map succeeded. The staging buffer is unmapped
  // first.
  if (object_error) {
    api->BufferUnmap(objects.staging.get());
    return object_error;
  }

  const auto* results =
      static_cast<const uint32_t*>(api->BufferGetConstMappedRange(objects.staging.get(), 0, 4 * n));
  if (results == nullptr) {
    api->BufferUnmap(objects.staging.get());
    return "GPU readback failed: mapped range unavailable";
  }
  // A nonzero word means present.
  for (size_t i = 0; i < n; ++i) answers.push_back(results[i] != 0);
  api->BufferUnmap(objects.staging.get());
  // Set after each chunk, so the final elapsed time ends at the last read, not at release.
  read_at = Clock::now();
  return std::nullopt;
}

}  // namespace

// Stores the status and message in the MapChannel passed as userdata1.
void send_map_result(wgpu::MapAsyncStatus status, wgpu::StringView message, void* channel, void*) {
  static_cast<MapChannel*>(channel)->emplace(MapResult{status, wgpu::to_string(message)});
}

std::optional<std::string> readback_error(const MapChannel& channel) {
  // A callback cancelled by teardown never delivered a mapping: the channel closed.
  if (!channel || channel->status == wgpu::MapAsyncStatus::callback_cancelled) {
    return fmt::format("GPU readback failed: {}", "channel closed");
  }
  if (channel->status == wgpu::MapAsyncStatus::success) return std::nullopt;
  const std::string_view name = map_status_name(channel->status);
  // Example: status error with message "x" gives "Buffer async error: Error (x)".
  return channel->message.empty()
             ? fmt::format("Buffer async error: {}", name)
             : fmt::format("Buffer async error: {} ({})", name, channel->message);
}

GpuCheckRun run_gpu_bloom_check(const GpuEngine& engine, std::span<const uint32_t> words,
                                std::span<const uint32_t> pairs, uint32_t m, uint32_t k) {
  const Clock::time_point t0 = Clock::now();
  GpuCheckRun run;
  const size_t n = pairs.size() / 2;
  // Zero queries are answered at once with no answers and zero elapsed time.
  if (n == 0) {
    run.status = GpuCheckRun::Status::answered;
    return run;
  }
  // Matches the CPU check, where m == 0 gives all false and empty words fail every probe; the
  // device is never used.
  if (m == 0 || words.empty()) {
    run.status = GpuCheckRun::Status::answered;
    run.result.answers.assign(n, false);
    run.result.elapsed_ms = whole_ms(Clock::now() - t0);
    return run;
  }
  // The status stays failed, so the caller is told why.
  if (words.size() > kMaxFilterWords) {
    run.error = fmt::format("Bloom filter of {} words exceeds one storage binding ({} words)",
                            words.size(), kMaxFilterWords);
    return run;
  }
  // The shader does not bound its probes by the word count as the CPU check does, so a bit count
  // beyond the words could answer differently: such a filter is left to the CPU.
  if ((uint64_t{m} + 31) / 32 > words.size()) {
    // Example: m = 100 needs (131) / 32 = 4 words, so 3 words are refused.
    run.error = fmt::format("Bloom filter of {} bits has only {} words", m, words.size());
    return run;
  }
  // Queries beyond one dispatch's workgroup limit go in further dispatches of their own, all on
  // the engine's device thread.
  engine.thread->run([&] {
    run.result.answers.reserve(n);
    Clock::time_point read_at = t0;
    // Example: n = 20,000,000 runs as chunks of 16,776,960 and 3,223,040.
    for (size_t first = 0; first < n; first += kMaxQueriesPerDispatch) {
      const size_t count = std::min(kMaxQueriesPerDispatch, n - first);
      if (auto error = check_on_device(engine, words, pairs.subspan(2 * first, 2 * count), m, k,
                                       run.result.answers, read_at)) {
        run.error = std::move(*error);
        // A failure in any chunk also drops earlier chunks' answers, so answers are all or
        // nothing.
        run.result = {};
        return;
      }
    }
    run.status = GpuCheckRun::Status::answered;
    // Elapsed time runs from entry to the last read, including uploads and the wait for the device
    // thread.
    run.result.elapsed_ms = whole_ms(read_at - t0);
  });
  // thread->run blocks until the lambda returns, so run is complete when it is returned.
  return run;
}

}  // namespace morv

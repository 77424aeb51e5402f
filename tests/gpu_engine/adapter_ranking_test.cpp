/*
 * Tests adapter choice by device type rank, the names and ranks of each type, the texts made from
 * buffer-map outcomes, and that a library that cannot be loaded yields an error rather than an
 * engine. pick_adapter returns an index into the listed candidates: the lowest rank wins and,
 * among equal ranks, the one listed first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gpu_engine/gpu_engine.h"
#include "gpu_engine/readback.h"

namespace morv {
namespace {

using wgpu::AdapterType;

// expected is an index into listed.
struct RankingCase {
  std::vector<AdapterCandidate> listed;
  size_t expected;
};

TEST(AdapterRanking, TakesTheBestTypeAndKeepsListingOrderAmongEquals) {
  const AdapterCandidate vulkan_cpu{"Vulkan", AdapterType::cpu};
  const AdapterCandidate vulkan_discrete{"Vulkan", AdapterType::discrete_gpu};
  const AdapterCandidate vulkan_integrated{"Vulkan", AdapterType::integrated_gpu};
  const AdapterCandidate gl_discrete{"Gl", AdapterType::discrete_gpu};
  const AdapterCandidate gl_unknown{"Gl", AdapterType::unknown};
  const AdapterCandidate gl_cpu{"Gl", AdapterType::cpu};
  // Integrated (rank 2) beats CPU (5) wherever it sits in the list, and beats Other (3).
  const std::vector<RankingCase> cases = {
      {{vulkan_cpu}, 0},                             // a software adapter is not refused
      {{vulkan_integrated, gl_discrete}, 1},         // discrete wins whatever lists it
      {{vulkan_discrete, gl_discrete}, 0},           // equal rank: Vulkan lists first
      {{vulkan_cpu, gl_unknown}, 1},                 // other ranks above CPU
      {{vulkan_cpu, gl_cpu}, 0},                     // equal rank: listing order
      {{gl_cpu, vulkan_cpu, vulkan_integrated}, 2},  //
      {{vulkan_integrated, gl_unknown, gl_cpu}, 0},  //
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(pick_adapter(cases[i].listed), cases[i].expected) << "case " << i;
  }
}

TEST(AdapterRanking, DeviceTypeNamesAndRanks) {
  struct Case {
    AdapterType type;
    std::string_view name;
    int rank;
  };
  // Ranks run discrete 1, integrated 2, other 3, CPU 5; only their order decides the choice.
  for (const Case& c : {Case{AdapterType::discrete_gpu, "DiscreteGpu", 1},
                        Case{AdapterType::integrated_gpu, "IntegratedGpu", 2},
                        Case{AdapterType::unknown, "Other", 3}, Case{AdapterType::cpu, "Cpu", 5}}) {
    EXPECT_EQ(device_type_name(c.type), c.name);
    EXPECT_EQ(adapter_rank(c.type), c.rank) << c.name;
  }
}

TEST(Readback, MapOutcomesBecomeTheCallersErrorTexts) {
  using wgpu::MapAsyncStatus;
  struct Case {
    MapChannel channel;
    std::optional<std::string> expected;
  };
  // An empty channel means no result was ever sent; a cancelled callback reads the same and its
  // message is dropped, while other failures name the status and add any message in parentheses.
  const std::vector<Case> cases = {
      {MapResult{MapAsyncStatus::success, ""}, std::nullopt},
      {std::nullopt, "GPU readback failed: channel closed"},
      {MapResult{MapAsyncStatus::callback_cancelled, "instance dropped"},
       "GPU readback failed: channel closed"},
      {MapResult{MapAsyncStatus::error, ""}, "Buffer async error: Error"},
      {MapResult{MapAsyncStatus::aborted, "device lost"},
       "Buffer async error: Aborted (device lost)"},
  };
  for (const Case& c : cases) EXPECT_EQ(readback_error(c.channel), c.expected);
}

TEST(Readback, TheCallbackSendsIntoTheChannel) {
  MapChannel channel;
  const std::string message = "mapping rejected";
  // The map callback, given the channel as its user pointer, stores status and message in it.
  send_map_result(wgpu::MapAsyncStatus::error, wgpu::string_view_of(message), &channel, nullptr);
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->message, message);
  EXPECT_EQ(readback_error(channel), "Buffer async error: Error (mapping rejected)");
}

TEST(EngineCreation, AMissingLibraryMeansNoEngine) {
  // A path that cannot be loaded gives no engine and an error with a fixed prefix.
  const GpuEngineCreation created = create_gpu_engine("/nonexistent/libwebgpu_wrapper.so");
  EXPECT_FALSE(created.engine.has_value());
  EXPECT_TRUE(created.error.starts_with("WebGPU library not loaded: ")) << created.error;
}

}  // namespace
}  // namespace morv

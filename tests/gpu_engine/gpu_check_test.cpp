// Runs on the test device (the software Vulkan driver that CTest points the loader at).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gpu_engine/bloom_check.h"
#include "gpu_engine/error_scopes.h"
#include "lib/gpu_engine_slot.h"
#include "lib/invoke.h"
#include "reconciler/bloom_filter.h"
#include "reconciler/reconcile.h"
#include "support/log.h"

namespace morv {
namespace {

// One engine is created for the whole suite and shared by its tests; each test is skipped, showing
// the creation error, when no engine could be made.
class OnTestDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { created_ = new GpuEngineCreation(create_gpu_engine()); }
  static void TearDownTestSuite() {
    delete created_;
    created_ = nullptr;
  }
  void SetUp() override {
    if (!created_->engine) GTEST_SKIP() << "no WebGPU device: " << created_->error;
  }
  static const GpuEngine& engine() { return *created_->engine; }

  // Runs the GPU check with the standard hash count and expects an answer; on failure the answers
  // come back empty, so the caller's comparison fails as well.
  static std::vector<bool> gpu_answers(std::span<const uint32_t> words,
                                       std::span<const uint32_t> pairs, uint32_t m) {
    GpuCheckRun run = run_gpu_bloom_check(engine(), words, pairs, m, kBloomHashes);
    EXPECT_EQ(run.status, GpuCheckRun::Status::answered) << run.error;
    return run.result.answers;
  }

 private:
  static GpuEngineCreation* created_;
};
GpuEngineCreation* OnTestDevice::created_ = nullptr;

// 64 lowercase hex characters from eight 32-bit draws, repeatable for a given seed.
std::string hex_digest(std::mt19937& rng) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += fmt::format("{:08x}", static_cast<uint32_t>(rng()));
  return text;
}

// The name is the text after the last '/', or the whole id when there is none (npos + 1 is 0).
NativeFileMetadata file(std::string id, std::optional<std::string> hash, uint64_t size = 100) {
  NativeFileMetadata f;
  f.name = id.substr(id.rfind('/') + 1);
  f.path = id;
  f.id = std::move(id);
  f.size = size;
  f.hash = std::move(hash);
  return f;
}

// Random filters of every density and pair lists that mix members, strangers, wrap-around
// sums, h2 = 0 and counts around the workgroup size.
TEST_F(OnTestDevice, AnswersEqualTheCpuCheckOnRandomFiltersAndPairs) {
  // A fixed seed makes a failing filter reproducible from its printed n, m and density.
  std::mt19937 rng(20261216);
  const std::vector<size_t> pair_counts = {1, 2, 255, 256, 257, 511, 513, 1000, 4096, 6000};
  const std::vector<double> densities = {0.02, 0.5, 0.9, 0.97, 1.0};
  size_t checks = 0, present = 0, absent = 0;
  for (int round = 0; round < 40; ++round) {  // 2,000 filters
    for (size_t n : pair_counts) {
      for (double density : densities) {
        // m is any bit count, not only multiples of 32 or of 10.
        const uint32_t m = 1 + rng() % 40000;
        // Rounded up: m = 33 needs 2 words, and bits past m in the last word stay 0.
        std::vector<uint32_t> words((m + 31) / 32);
        std::bernoulli_distribution bit(density);
        for (uint32_t p = 0; p < m; ++p) {
          // Bit p sits in word p / 32 at bit p % 32: p = 40 is word 1, bit 8.
          if (bit(rng)) words[p / 32] |= 1u << (p % 32);
        }
        std::vector<uint32_t> pairs;
        for (size_t q = 0; q < n; ++q) {
          uint32_t h1 = rng(), h2 = rng();
          // Remainder 0 keeps both values random.
          switch (q % 4) {
            case 1:
              h2 = 0;
              break;  // one position probed seven times
            case 2:
              h1 = UINT32_MAX - rng() % 64;
              break;  // h1 + i*h2 wraps
            case 3:
              h2 = UINT32_MAX - rng() % 64;
              break;
          }
          pairs.push_back(h1);
          pairs.push_back(h2);
        }
        // The CPU check is the reference the GPU answers must equal exactly.
        const std::vector<bool> expected = cpu_bloom_check(words, m, pairs).answers;
        ASSERT_EQ(gpu_answers(words, pairs, m), expected)
            << "n=" << n << " m=" << m << " density=" << density;
        ++checks;
        for (bool answer : expected) ++(answer ? present : absent);
      }
    }
  }
  // The cases must exercise both answers, or equality proves little.
  EXPECT_GT(present, checks);
  EXPECT_GT(absent, checks);
}

// A Bloom filter never misses its own members, so all 3,000 must be present on the GPU too.
TEST_F(OnTestDevice, FilterMembersArePresentOnTheGpu) {
  std::mt19937 rng(7);
  std::vector<NativeFileMetadata> targets;
  for (int i = 0; i < 3000; ++i) targets.push_back(file(fmt::format("t/{}", i), hex_digest(rng)));
  const BloomFilter filter = build_bloom_filter(views_of(targets));
  std::vector<uint32_t> pairs;
  for (const auto& target : targets) {
    const BloomHashPair pair = bloom_hash_pair(*target.hash);
    pairs.push_back(pair.h1);
    pairs.push_back(pair.h2);
  }
  const std::vector<bool> answers = gpu_answers(filter.words, pairs, filter.num_bits);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), true), 3000);
}

TEST_F(OnTestDevice, EmptyInputsAnswerWithoutGpuWork) {
  const std::vector<uint32_t> words = {0xffffffffu};
  const std::vector<uint32_t> pairs = {1, 2, 3, 4, 5, 6};
  struct Case {
    std::span<const uint32_t> words;
    std::span<const uint32_t> pairs;
    uint32_t m;
    size_t answers;
  };
  // No pairs give no answers; an empty filter with m = 0 answers false for each of the three
  // pairs.
  for (const Case& c : {Case{words, {}, 32, 0}, Case{{}, pairs, 0, 3}}) {
    const GpuCheckRun run = run_gpu_bloom_check(engine(), c.words, c.pairs, c.m, kBloomHashes);
    ASSERT_EQ(run.status, GpuCheckRun::Status::answered);
    EXPECT_EQ(run.result.answers, std::vector<bool>(c.answers, false));
  }
}

// One dispatch holds at most 65,535 workgroups of 256 queries; the rest go in a second one.
TEST_F(OnTestDevice, QueriesBeyondOneDispatchAreAnsweredInOrder) {
  // 65,535 × 256 = 16,776,960 queries fill the first dispatch, leaving 300 for the second.
  constexpr size_t n = size_t{65535} * 256 + 300;
  std::mt19937 rng(3);
  const uint32_t m = 4093;
  std::vector<uint32_t> words((m + 31) / 32);
  for (uint32_t& word : words) word = rng() | rng();  // three bits in four set
  std::vector<uint32_t> pairs(2 * n);
  for (uint32_t& value : pairs) value = rng();
  const std::vector<bool> expected = cpu_bloom_check(words, m, pairs).answers;
  const std::vector<bool> answers = gpu_answers(words, pairs, m);
  ASSERT_EQ(answers.size(), n);
  EXPECT_TRUE(answers == expected);  // not EXPECT_EQ: a diff of 16M booleans helps nobody
  // The 300 answers from the second dispatch include a true one, so a misplaced or dropped tail
  // would show.
  EXPECT_GT(std::count(expected.end() - 300, expected.end(), true), 0);
}

TEST_F(OnTestDevice, FiltersTheShaderCannotTakeSendTheCallerToTheCpu) {
  // One word more than a binding takes; 33,554,432 words are 128 MiB.
  const std::vector<uint32_t> too_many(33554432 + 1, 0xffffffffu);
  const std::vector<uint32_t> two(2, 0xffffffffu);
  const std::vector<uint32_t> pairs = {1, 2};
  struct Case {
    std::span<const uint32_t> words;
    uint32_t m;
    std::string error;
  };
  const std::vector<Case> cases = {
      {too_many, UINT32_MAX,
       "Bloom filter of 33554433 words exceeds one storage binding (33554432 words)"},
      {two, 65, "Bloom filter of 65 bits has only 2 words"},
  };
  for (const Case& c : cases) {
    const GpuCheckRun run = run_gpu_bloom_check(engine(), c.words, pairs, c.m, kBloomHashes);
    EXPECT_EQ(run.status, GpuCheckRun::Status::failed);
    EXPECT_EQ(run.error, c.error);
  }
  // 64 bits in exactly 2 words is accepted; with every bit set the one pair is present.
  EXPECT_EQ(gpu_answers(two, pairs, 64), std::vector<bool>{true});  // the limit itself is fine
}

// Error scopes are pushed and popped on the engine's thread; with nothing invalid in between, pop
// gives nothing.
TEST_F(OnTestDevice, ErrorScopesTurnAValidationErrorIntoText) {
  const auto& api = *engine().api;
  engine().thread->run([&] {
    ErrorScopes clean(engine());
    EXPECT_EQ(clean.pop(), std::nullopt);
  });

  const std::optional<std::string> error = engine().thread->run([&] {
    ErrorScopes scopes(engine());
    // The scope catches the device's validation error and pop turns it into text.
    wgpu::BufferDescriptor invalid;  // MAP_READ may only go with COPY_DST
    invalid.label = wgpu::string_view_of("Invalid Usage");
    invalid.usage = wgpu::buffer_usage::map_read | wgpu::buffer_usage::storage;
    invalid.size = 16;
    wgpu::Ref<wgpu::Buffer> buffer(engine().api,
                                   api.DeviceCreateBuffer(engine().device.get(), &invalid));
    return scopes.pop();
  });
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->starts_with("GPU validation error: ")) << *error;

  // The scopes are balanced: the device still answers checks afterwards.
  const std::vector<uint32_t> words = {0xffffffffu};
  const std::vector<uint32_t> pairs = {3, 5};
  EXPECT_EQ(gpu_answers(words, pairs, 32), std::vector<bool>{true});
}

// The shell's warm-up thread creates the engine and ends; commands check on it from the main
// thread later. Every back end answers there, OpenGL too, whose device works only on the thread
// that created it.
TEST(GpuEngineThreads, AnEngineMadeOnAnEndedThreadAnswersChecksFromOtherThreads) {
  // The engine is made on a thread that ends before any check, then used from this thread and from
  // a new one.
  std::optional<GpuEngineCreation> created;
  std::thread([&] { created.emplace(create_gpu_engine()); }).join();
  if (!created->engine) GTEST_SKIP() << "no WebGPU device: " << created->error;
  const std::vector<uint32_t> words = {0xffffffffu, 0};
  const std::vector<uint32_t> pairs = {3, 1, 40, 0};  // bits 3 to 9, then bit 40 alone
  const auto check = [&] {
    const GpuCheckRun run = run_gpu_bloom_check(*created->engine, words, pairs, 64, kBloomHashes);
    EXPECT_EQ(run.status, GpuCheckRun::Status::answered) << run.error;
    // Word 1 is zero, so bit 40 is absent and the second answer is false.
    EXPECT_EQ(run.result.answers, (std::vector<bool>{true, false}));
  };
  check();
  std::thread(check).join();
}

// Sources: members, strangers, duplicates and files without a hash; targets likewise.
struct ReconcileFixture {
  std::vector<NativeFileMetadata> sources, targets;
  // 1,500 hashes: every third is missing from the targets (500), every fiftieth has a second
  // source copy of size 100 (30), and 40 reports have no source hash but a random target hash.
  ReconcileFixture() {
    std::mt19937 rng(11);
    for (int i = 0; i < 1500; ++i) {
      const std::string hash = hex_digest(rng);
      sources.push_back(file(fmt::format("s/{}.pdf", i), hash, 1000 + i));
      if (i % 3 != 0) targets.push_back(file(fmt::format("t/{}.pdf", i), hash, 1000 + i));
      if (i % 50 == 0) sources.push_back(file(fmt::format("s/{}-copy.pdf", i), hash));
    }
    for (int i = 0; i < 40; ++i) {
      sources.push_back(file(fmt::format("s/report-{}.docx", i), std::nullopt, 5000 + i));
      targets.push_back(file(fmt::format("t/report-{}.docx", i), hex_digest(rng), 5000 + i));
    }
  }
};

// Returns a sorted copy, so lists of unresolved ids compare without regard to order.
std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Discrepancies must match in order, field by field; unresolved ids are compared as sets.
void expect_same_findings(const ReconcileReport& on_gpu, const ReconcileReport& on_cpu) {
  ASSERT_EQ(on_gpu.discrepancies.size(), on_cpu.discrepancies.size());
  for (size_t i = 0; i < on_cpu.discrepancies.size(); ++i) {
    const Discrepancy& a = on_gpu.discrepancies[i];
    const Discrepancy& b = on_cpu.discrepancies[i];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.source_file, b.source_file);
    EXPECT_EQ(a.target_file, b.target_file);
  }
  EXPECT_EQ(sorted(on_gpu.unresolved_source_ids), sorted(on_cpu.unresolved_source_ids));
  EXPECT_EQ(sorted(on_gpu.unresolved_target_ids), sorted(on_cpu.unresolved_target_ids));
  EXPECT_EQ(on_gpu.eliminated_count, on_cpu.eliminated_count);
}

// Counts occurrences, not lines: each search resumes one character past the last match.
size_t count_lines_containing(const std::string& text, std::string_view needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Stderr is captured only around the GPU run, so exactly one summary line from it must appear.
TEST_F(OnTestDevice, ReconciliationReportsGpuWithTheCpuFindings) {
  const ReconcileFixture input;
  install_logger("info", "never");
  testing::internal::CaptureStderr();
  const ReconcileReport on_gpu =
      reconcile_files(views_of(input.sources), views_of(input.targets), &engine());
  const std::string log_text = testing::internal::GetCapturedStderr();
  const ReconcileReport on_cpu =
      reconcile_files(views_of(input.sources), views_of(input.targets), nullptr);
  EXPECT_EQ(on_gpu.engine, "gpu");
  EXPECT_EQ(on_cpu.engine, "cpu");
  EXPECT_EQ(count_lines_containing(log_text, "[MORV] L0 GPU Bloom check: "), 1u) << log_text;
  EXPECT_GT(on_cpu.discrepancies.size(), 500u);  // missing and duplicate files both occur
  expect_same_findings(on_gpu, on_cpu);
}

// An engine separate from the suite's, so destroying its device leaves the shared one working.
TEST_F(OnTestDevice, AFailedGpuCheckWarnsOnceAndAnswersOnTheCpu) {
  // An engine of its own whose device is gone: the check's read-back cannot map.
  GpuEngineCreation lost = create_gpu_engine();
  ASSERT_TRUE(lost.engine) << lost.error;
  // The device is destroyed on its own thread, as all device calls are made.
  lost.engine->thread->run([&] { lost.engine->api->DeviceDestroy(lost.engine->device.get()); });
  const std::vector<uint32_t> words = {0xffffffffu};
  const std::vector<uint32_t> pairs = {1, 2};
  const GpuCheckRun run = run_gpu_bloom_check(*lost.engine, words, pairs, 32, kBloomHashes);
  EXPECT_EQ(run.status, GpuCheckRun::Status::failed);
  EXPECT_TRUE(run.error.starts_with("Buffer async error: ")) << run.error;

  const ReconcileFixture input;
  install_logger("warn", "never");
  testing::internal::CaptureStderr();
  const ReconcileReport report =
      reconcile_files(views_of(input.sources), views_of(input.targets), &*lost.engine);
  const std::string log_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.engine, "cpu");
  // The fallback warns once even though reconciliation checks its whole input.
  EXPECT_EQ(count_lines_containing(log_text, "WARN "), 1u) << log_text;
  EXPECT_EQ(count_lines_containing(log_text,
                                   "[MORV] GPU Bloom check failed, falling back to CPU: Buffer "
                                   "async error: "),
            1u)
      << log_text;
  expect_same_findings(report,
                       reconcile_files(views_of(input.sources), views_of(input.targets), nullptr));
}

// Accepts every event and keeps nothing.
class RecordingSink : public EventSink {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

// The only test here that forces the process's slot, so that its log lines are its own.
TEST_F(OnTestDevice, TheSlotIsInitialisedOnceAndGpuInfoNamesItsEngine) {
  install_logger("info", "never");
  testing::internal::CaptureStderr();
  constexpr int kThreads = 4;
  // The main thread is the fifth participant, so all five reach the slot together.
  std::latch start(kThreads + 1);
  std::vector<const GpuEngine*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Half of the threads start a warm-up first, mixing warm-up with forcing.
      if (t % 2 == 0) warm_up_gpu_engine();
      seen[t] = force_gpu_engine();
    });
  }
  start.arrive_and_wait();
  const GpuEngine* mine = force_gpu_engine();
  for (auto& thread : threads) thread.join();
  const std::string log_text = testing::internal::GetCapturedStderr();

  ASSERT_NE(mine, nullptr) << log_text;
  // Every thread gets the same engine, so it was initialised once.
  for (const GpuEngine* other : seen) EXPECT_EQ(other, mine);
  EXPECT_EQ(count_lines_containing(log_text, "[GpuEngine] Adapter: "), 1u) << log_text;
  EXPECT_EQ(
      count_lines_containing(
          log_text, fmt::format("[MORV] GPU engine initialized: {} (Vulkan)", mine->adapter_name)),
      1u)
      << log_text;
  // The adapter is the software driver that the test device runs on.
  EXPECT_NE(mine->adapter_name.find("SwiftShader"), std::string::npos);

  RecordingSink sink;
  // get_gpu_info takes an empty JSON object; the doubled braces in the format text are literal
  // braces in the expected reply.
  const auto info = invoke_handler("get_gpu_info", {InvokeArgs::Kind::json, "{}"}, sink);
  ASSERT_TRUE(info && info->ok);
  EXPECT_EQ(info->text, fmt::format(R"({{"adapter":"{}","available":true,"backend":"Vulkan"}})",
                                    mine->adapter_name));
}

}  // namespace
}  // namespace morv

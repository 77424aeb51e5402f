// Runs with a Vulkan loader that finds no driver: the process has no engine and works on the CPU.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/gpu_engine_slot.h"
#include "lib/invoke.h"
#include "support/log.h"

namespace morv {
namespace {

// Accepts and discards every event, since no test here checks events.
class NullSink : public EventSink {
 public:
  bool emit(std::string_view, std::string_view) override { return true; }
};

TEST(WithoutADriver, GpuInfoAnswersTheCpuAndWarnsOnce) {
  install_logger("warn", "never");
  // Capture starts before the first call, so the warning that call prints lands in log_text.
  testing::internal::CaptureStderr();
  NullSink sink;
  const auto first = invoke_handler("get_gpu_info", {InvokeArgs::Kind::json, "{}"}, sink);
  // The second call shows that the answer repeats and that the warning is not printed a second
  // time.
  const auto second = invoke_handler("get_gpu_info", {InvokeArgs::Kind::json, "{}"}, sink);
  const std::string log_text = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(first && first->ok);
  EXPECT_EQ(first->text,
            R"json({"adapter":"None","available":false,"backend":"CPU (parallel pool)"})json");
  ASSERT_TRUE(second && second->ok);
  EXPECT_EQ(second->text, first->text);
  // After both calls there is still no engine to hand out.
  EXPECT_EQ(force_gpu_engine(), nullptr);
  // Without the library beside the executable the reason is the failed load instead.
  const bool library_present = std::filesystem::exists(wgpu::default_library_path());
  const std::string warning = std::string("[MORV] GPU unavailable, using CPU fallback: ") +
                              (library_present ? "No GPU adapter found. Falling back to CPU."
                                               : "WebGPU library not loaded: ");
  const size_t at = log_text.find(warning);
  EXPECT_NE(at, std::string::npos) << log_text;
  // Searching again from just past the first match finds no second copy, so the warning was logged
  // once across both calls.
  EXPECT_EQ(log_text.find(warning, at + 1), std::string::npos) << "the outcome is final";
}

// With one source file and no targets, reconciliation still answers on the CPU and reports that
// file as discrepancy L0-1.
TEST(WithoutADriver, ReconciliationRunsOnTheCpu) {
  NullSink sink;
  const auto outcome = invoke_handler(
      "native_reconcile",
      {InvokeArgs::Kind::json,
       R"({"sourceFiles":[{"id":"a","name":"a","path":"a","size":1,"hash":"x","modifiedAt":null}],)"
       R"("targetFiles":[]})"},
      sink);
  ASSERT_TRUE(outcome && outcome->ok);
  EXPECT_NE(outcome->text.find(R"("engine":"cpu")"), std::string::npos) << outcome->text;
  EXPECT_NE(outcome->text.find(R"("id":"L0-1")"), std::string::npos) << outcome->text;
}

}  // namespace
}  // namespace morv

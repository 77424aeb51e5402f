// Errors raised on the device while one piece of GPU work is created and submitted.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "gpu_engine/gpu_engine.h"

namespace morv {

// Validation and allocation errors do not stop a read-back from mapping, so without these
// scopes a broken check would read back zeros as answers. Push on construction; pop() once.
class ErrorScopes {
 public:
  explicit ErrorScopes(const GpuEngine& engine);
  ErrorScopes(const ErrorScopes&) = delete;
  ErrorScopes& operator=(const ErrorScopes&) = delete;

  // Pops every scope and waits for each answer: the first error as "GPU {kind} error: {text}".
  std::optional<std::string> pop();

 private:
  static constexpr std::array kFilters = {
      wgpu::ErrorFilter::internal, wgpu::ErrorFilter::out_of_memory, wgpu::ErrorFilter::validation};
  const GpuEngine& engine_;
};

}  // namespace morv

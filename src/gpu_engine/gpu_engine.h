// The process's GPU engine: an adapter, its device and queue.
#pragma once

#include <string>

namespace morv {

struct GpuEngine {
  std::string adapter_name;
  std::string backend_name;  // "Vulkan", "Dx12" or "Gl"
};

}  // namespace morv

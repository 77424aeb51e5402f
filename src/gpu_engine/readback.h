// The one-shot channel from the map callback to the waiting Bloom check.
#pragma once

#include <optional>
#include <string>

#include "gpu_engine/webgpu_api.h"

namespace morv {

struct MapResult {
  wgpu::MapAsyncStatus status{};
  std::string message;
};

// Empty until the callback sends; stays empty when the callback never delivers.
using MapChannel = std::optional<MapResult>;

// The map callback: sends the mapping outcome into the channel passed as first user datum.
void send_map_result(wgpu::MapAsyncStatus status, wgpu::StringView message, void* channel, void*);

// The error text of a read-back, or nothing when the staging buffer is mapped.
std::optional<std::string> readback_error(const MapChannel& channel);

}  // namespace morv

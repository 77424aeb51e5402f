// The one entry of the reconciliation engine.
#pragma once

#include <span>

#include "gpu_engine/gpu_engine.h"
#include "reconciler/file_metadata.h"
#include "reconciler/report.h"

namespace morv {

// Never fails and never changes the lists. With an engine the Bloom check runs on the GPU and
// falls back to the CPU when that fails. The report owns copies of what it names.
ReconcileReport reconcile_files(std::span<const FileView> sources,
                                std::span<const FileView> targets, const GpuEngine* engine);

}  // namespace morv

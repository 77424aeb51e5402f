// The one entry of the reconciliation engine.
#pragma once

#include <vector>

#include "gpu_engine/gpu_engine.h"
#include "reconciler/file_metadata.h"
#include "reconciler/name_pairing.h"
#include "reconciler/report.h"
#include "reconciler/string_table.h"

namespace morv {

// Never fails and never changes the lists. With an engine the Bloom check runs on the GPU and
// falls back to the CPU when that fails.
ReconcileReport reconcile_files(const std::vector<NativeFileMetadata>& sources,
                                const std::vector<NativeFileMetadata>& targets,
                                const GpuEngine* engine);

using IdSet = StringSet;

// The files that take part in name-and-size pairing, in list order.
Candidates select_fuzzy_sources(const std::vector<NativeFileMetadata>& sources,
                                const IdSet& unmatched, const IdSet& absent);
Candidates select_fuzzy_targets(const std::vector<NativeFileMetadata>& targets,
                                const IdSet& unmatched);

}  // namespace morv

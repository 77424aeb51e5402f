// The reconciliation pipeline as its rules read, one step after another over id and hash sets:
// the reference the parallel pipeline is checked against. CPU check only; no timings.
#pragma once

#include <span>

#include "reconciler/report.h"

namespace morv::testing {

ReconcileReport literal_reconcile(std::span<const FileView> sources,
                                  std::span<const FileView> targets);

}  // namespace morv::testing

// Per-file work on the process-wide pool, with results kept in input order.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace morv {

// Cuts [0, count) into contiguous runs by the pool's recursive halving. Each run makes its own
// state with `make_state()` and calls `work(index, state)` on its indices in order. The results
// that are not empty come back in index order, whatever the number of workers.
template <typename Result, typename MakeState, typename Work>
std::vector<Result> map_in_runs(size_t count, MakeState make_state, Work work) {
  std::vector<std::optional<Result>> slots(count);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count),
                    [&](const tbb::blocked_range<size_t>& run) {
                      auto state = make_state();
                      for (size_t i = run.begin(); i != run.end(); ++i) slots[i] = work(i, state);
                    });
  std::vector<Result> kept;
  kept.reserve(count);
  for (auto& slot : slots) {
    if (slot) kept.push_back(std::move(*slot));
  }
  return kept;
}

}  // namespace morv

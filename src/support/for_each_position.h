// Visits positions 0..count-1 on the parallel pool, in blocks large enough that a block's
// scheduling costs nothing next to its work.
#pragma once

#include <tbb/parallel_for.h>

#include <cstddef>

namespace morv {

template <typename Visit>
void for_each_position(size_t count, Visit visit) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, size_t{1} << 14), [&](auto range) {
    for (size_t p = range.begin(); p != range.end(); ++p) visit(p);
  });
}

}  // namespace morv

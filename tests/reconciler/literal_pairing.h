// The name-and-size pairing exactly as its rules read, one bucket key after another: the
// reference the fast pairing is checked against.
#pragma once

#include "reconciler/name_pairing.h"

namespace morv::testing {

FuzzyPairing literal_pair_by_name_and_size(const Candidates& sources, const Candidates& targets);

}  // namespace morv::testing

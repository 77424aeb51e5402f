// Realistic source and target lists for a data-room reconciliation, as the page would send
// them: mostly identical content, some files missing, renamed, duplicated or unhashed.
#pragma once

#include <cstdint>
#include <string>

namespace morv::bench {

// The JSON arguments of native_reconcile, {"sourceFiles":[...],"targetFiles":[...]}, with
// `files_per_side` source files and about as many target files.
std::string generate_reconcile_args(size_t files_per_side, uint64_t seed);

}  // namespace morv::bench

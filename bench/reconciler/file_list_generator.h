// Realistic source and target lists for a data-room reconciliation, as the page would send
// them: mostly identical content, some files missing, renamed, duplicated or unhashed.
#pragma once

#include <cstdint>
#include <string>

namespace morv::bench {

// The JSON arguments of native_reconcile, {"sourceFiles":[...],"targetFiles":[...]}, with
// `files_per_side` source files and about as many target files.
std::string generate_reconcile_args(size_t files_per_side, uint64_t seed);

// Names that all share one 100-character stem and differ only by a 6-digit suffix, every file
// of one size and without a hash: every source is alike to every target. With `same_suffixes`
// the targets carry the sources' suffixes in another order, otherwise suffixes of their own.
std::string generate_alike_args(size_t files_per_side, uint64_t seed, bool same_suffixes);

}  // namespace morv::bench

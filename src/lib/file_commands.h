// Bodies of the four file commands; the dispatcher has already decoded their arguments.
#pragma once

#include <cstdint>
#include <string>

#include "lib/invoke.h"

namespace morv {

InvokeOutcome scan_local_folder(const std::string& path, bool compute_hashes);
InvokeOutcome hash_folder(const std::string& path);
InvokeOutcome hash_file(const std::string& path);
InvokeOutcome read_file_bytes(const std::string& path, uint64_t offset, uint64_t length);

}  // namespace morv

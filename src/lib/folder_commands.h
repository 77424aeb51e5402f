// The folder walk shared by the folder scan and folder hashing.
#pragma once

#include <string>
#include <vector>

namespace morv {

// Every regular file under `folder`, depth-first and pre-order, each directory in the order the
// system lists it. The folder itself is followed when it is a link; links inside the tree are
// neither entered nor listed, and neither are FIFOs, sockets or devices. Directories that
// cannot be listed are skipped. Paths are `folder` joined with "/" (not doubled) and the names.
std::vector<std::string> walk_folder_files(const std::string& folder);

}  // namespace morv

#pragma once

#include <string>

namespace morv {

// "{system message} (os error {errno})", the form every file error text uses.
std::string os_error_text(int error_number);

}  // namespace morv

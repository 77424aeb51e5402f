// Hash sources for the page policy: what lets exactly the stored scripts run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morv::shell {

// "'sha256-<standard Base64 of the SHA-256 digest>'" of the exact bytes.
std::string sha256_hash_source(std::string_view bytes);

// The text of every script element without a src attribute, in document order, exactly as
// stored (no trimming, no decoding).
std::vector<std::string_view> inline_script_texts(std::string_view html);

}  // namespace morv::shell

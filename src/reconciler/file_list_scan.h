// Reads the two file lists of a reconcile call straight from its argument text, on the parallel
// pool, keeping views of every text that needs no unescaping. A million-file call is over half a
// gigabyte of JSON; decoding it into records of their own costs more than reconciling it.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reconciler/file_metadata.h"
#include "support/big_array.h"

namespace morv {

struct ScannedFileLists {
  BigArray<FileView> sources;
  BigArray<FileView> targets;
  // Texts that had escapes, unescaped; the views point into these or into the argument text.
  std::vector<std::deque<std::string>> unescaped;
};

// The arrays under `source_key` and `target_key` of the JSON object `text`. Only plain
// well-formed JSON is taken: valid UTF-8, every file complete and of the right types, each key
// once. For anything else the answer is nullopt and the general reader, which words every
// error, decides.
std::optional<ScannedFileLists> scan_file_lists(std::string_view text, std::string_view source_key,
                                                std::string_view target_key);

}  // namespace morv

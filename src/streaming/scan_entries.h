// Per-file work of the folder scan: metadata and, on request, the streamed digest.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "reconciler/file_metadata.h"
#include "streaming/folder_walk.h"
#include "streaming/serialized_records.h"
#include "streaming/sha256.h"

namespace morv {

// The record of one walked file, or nothing when its metadata cannot be read. `hasher` is null
// when no digest is wanted; then the file is not opened.
std::optional<NativeFileMetadata> scan_entry_metadata(const std::string& entry,
                                                      StreamingHasher* hasher);

// The records of every walked file whose metadata could be read, in walk order.
SerializedRecords par_scan_entries(const FolderWalk& walk, bool compute_hashes);

// Milliseconds since 1970-01-01 UTC, or nothing for a time before it.
std::optional<uint64_t> unix_millis(const timespec& time);

}  // namespace morv

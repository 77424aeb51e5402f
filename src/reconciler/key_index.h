// The positions of a file list grouped by their ids or their hashes: for each position, the first
// position with the same text. Built on the parallel pool; the pipeline asks it millions of times.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "reconciler/file_metadata.h"
#include "support/big_array.h"

namespace morv {

class KeyIndex {
 public:
  enum class Key { id, hash };
  static constexpr uint32_t kNone = UINT32_MAX;

  // The list must have fewer than 2^32 - 1 files and outlive the index.
  KeyIndex(std::span<const FileView> files, Key key);

  // The first position whose text equals that of `position`; kNone for a file without a hash.
  uint32_t first(size_t position) const { return first_[position]; }

  // The first position whose text is `text`, or kNone.
  uint32_t find(std::string_view text) const;

 private:
  bool has_key(size_t position) const { return key_ == Key::id || files_[position].has_hash; }
  std::string_view text_of(size_t position) const {
    return key_ == Key::id ? files_[position].id : files_[position].hash;
  }
  void insert(uint32_t position, uint64_t hash);
  uint32_t find(std::string_view text, uint64_t hash) const;

  std::span<const FileView> files_;
  Key key_;
  // Open addressing; a slot holds the upper half of its text's hash above a position.
  BigArray<uint64_t> slots_;
  uint64_t mask_ = 0;
  BigArray<uint32_t> first_;
};

}  // namespace morv

// Per-file work on the process-wide pool, and the JSON text of its records.
//
// The answer of a folder command can be tens of megabytes. It is written once, in parallel,
// straight into its final place: a first pass does the file work, keeps a small result per file
// and measures each record's JSON; a second pass writes the records at offsets known from the
// first. Neither a list of full records nor a second copy of the text is ever held.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "streaming/file_access.h"
#include "streaming/folder_walk.h"
#include "support/huge_pages.h"

namespace morv {

// The folder of the files a worker is on, opened once for all of its files that follow in walk
// order.
class DirectoryCursor {
 public:
  DirectoryCursor() = default;
  ~DirectoryCursor();
  DirectoryCursor(const DirectoryCursor&) = delete;
  DirectoryCursor& operator=(const DirectoryCursor&) = delete;

  // Where the i-th walked file is. Its folder is reopened from the walk's starting folder, never
  // through a link; when that fails, the location holds no folder and nothing can be opened.
  FileLocation locate(const FolderWalk& walk, size_t i);

 private:
  const DirectoryListing* listing_ = nullptr;
  int fd_ = -1;
};

// `Result` is the small per-file result. For it, `write_record(path, result, out)` appends the
// record's JSON and `record_bytes(result)` gives the file's size for the byte total.
template <typename Result>
class FileResults {
 public:
  // Cuts the walk into contiguous blocks that the pool's workers take by recursive halving.
  // Each run of blocks makes its state with `make_state()` and calls `compute(location, state)`
  // on its files in walk order; files without a result are left out.
  template <typename MakeState, typename Compute>
  FileResults(const FolderWalk& walk, MakeState make_state, Compute compute) : walk_(walk) {
    results_.reserve(walk.size());
    advise_huge_pages(results_.data(), results_.capacity() * sizeof(results_[0]));
    results_.resize(walk.size());
    // Small blocks for few files, so that a handful of large files still spread over all
    // workers; larger ones for many files, to keep the bookkeeping small.
    const size_t workers = static_cast<size_t>(tbb::this_task_arena::max_concurrency());
    files_per_block_ = std::clamp<size_t>(walk.size() / (workers * 16), 1, 256);
    const size_t blocks = (walk.size() + files_per_block_ - 1) / files_per_block_;
    block_counts_.assign(blocks, 0);
    block_json_bytes_.assign(blocks, 0);
    std::vector<uint64_t> block_total_bytes(blocks, 0);
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, blocks),
        [&](const tbb::blocked_range<size_t>& range) {
          auto state = make_state();
          DirectoryCursor cursor;
          std::string path, json;
          for (size_t block = range.begin(); block != range.end(); ++block) {
            for (size_t i = first_file(block); i != end_file(block); ++i) {
              walk_.path(i, path);
              results_[i] = compute(cursor.locate(walk_, i), state);
              if (!results_[i]) continue;
              json.clear();
              write_record(path, *results_[i], json);
              ++block_counts_[block];
              block_json_bytes_[block] += json.size() + 1;  // with its comma
              block_total_bytes[block] += record_bytes(*results_[i]);
            }
          }
        },
        tbb::simple_partitioner());
    for (size_t block = 0; block < blocks; ++block) {
      count_ += block_counts_[block];
      total_bytes_ += block_total_bytes[block];
    }
  }

  uint64_t count() const { return count_; }
  uint64_t total_bytes() const { return total_bytes_; }

  // `head`, the records in walk order separated by commas, then `tail`.
  std::string text(std::string_view head, std::string_view tail) const {
    const size_t blocks = block_counts_.size();
    std::vector<size_t> block_offsets(blocks);
    std::vector<char> holds_first_record(blocks, 0);
    size_t offset = head.size();
    bool any_record = false;
    for (size_t block = 0; block < blocks; ++block) {
      block_offsets[block] = offset;
      if (!block_counts_[block]) continue;
      holds_first_record[block] = !any_record;
      offset += block_json_bytes_[block] - (any_record ? 0 : 1);  // no comma before the first
      any_record = true;
    }
    std::string out;
    reserve_text(out, offset + tail.size());
    out.resize(offset + tail.size());
    std::memcpy(out.data(), head.data(), head.size());
    std::memcpy(out.data() + offset, tail.data(), tail.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks),
                      [&](const tbb::blocked_range<size_t>& range) {
                        std::string path, json;
                        for (size_t block = range.begin(); block != range.end(); ++block) {
                          char* cursor = out.data() + block_offsets[block];
                          bool comma = !holds_first_record[block];
                          for (size_t i = first_file(block); i != end_file(block); ++i) {
                            if (!results_[i]) continue;
                            walk_.path(i, path);
                            json.clear();
                            if (comma) json += ',';
                            comma = true;
                            write_record(path, *results_[i], json);
                            std::memcpy(cursor, json.data(), json.size());
                            cursor += json.size();
                          }
                        }
                      });
    return out;
  }

 private:
  size_t first_file(size_t block) const { return block * files_per_block_; }
  size_t end_file(size_t block) const {
    return std::min(walk_.size(), (block + 1) * files_per_block_);
  }

  const FolderWalk& walk_;
  std::vector<std::optional<Result>> results_;
  size_t files_per_block_ = 1;
  std::vector<uint64_t> block_counts_;
  std::vector<size_t> block_json_bytes_;  // each record counted with a comma
  uint64_t count_ = 0;
  uint64_t total_bytes_ = 0;
};

}  // namespace morv

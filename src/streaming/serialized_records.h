// Per-file work on the process-wide pool. Each run of files writes its records straight into a
// JSON text of its own, so no list of records is ever held; the texts are joined in walk order.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/concurrent_vector.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "streaming/folder_walk.h"

namespace morv {

// Reserves `capacity` and asks the system to back the text with huge pages: touching fresh
// memory page by page costs more than writing the JSON.
void reserve_text(std::string& text, size_t capacity);

// The records of one call as the comma-separated elements of a JSON array, in walk order.
class SerializedRecords {
 public:
  struct Run {
    size_t first_file = 0;
    std::string json;
    uint64_t count = 0;
    uint64_t total_bytes = 0;
  };

  explicit SerializedRecords(std::vector<Run> runs);

  uint64_t count() const { return count_; }
  uint64_t total_bytes() const { return total_bytes_; }
  size_t json_size() const { return json_size_; }
  void append_elements(std::string& out) const;

 private:
  std::vector<Run> runs_;  // in walk order
  uint64_t count_ = 0;
  uint64_t total_bytes_ = 0;
  size_t json_size_ = 0;
};

// Cuts the walk into contiguous runs by the pool's recursive halving. Each run makes its state
// with `make_state()` and calls `make_record(path, state)` on its files in walk order; every
// record it yields is written with `serialize(record, text)` and counted with `bytes(record)`.
template <typename MakeState, typename MakeRecord, typename Serialize, typename Bytes>
SerializedRecords serialize_in_runs(const FolderWalk& walk, MakeState make_state,
                                    MakeRecord make_record, Serialize serialize, Bytes bytes) {
  // Only reserved address space: pages are touched as the text grows.
  constexpr size_t kReservedBytesPerRecord = 512;
  tbb::concurrent_vector<SerializedRecords::Run> runs;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, walk.size()),
                    [&](const tbb::blocked_range<size_t>& files) {
                      SerializedRecords::Run run;
                      run.first_file = files.begin();
                      reserve_text(run.json, files.size() * kReservedBytesPerRecord);
                      auto state = make_state();
                      std::string path;
                      for (size_t i = files.begin(); i != files.end(); ++i) {
                        walk.path(i, path);
                        auto record = make_record(path, state);
                        if (!record) continue;
                        if (run.count++) run.json += ',';
                        serialize(*record, run.json);
                        run.total_bytes += bytes(*record);
                      }
                      runs.push_back(std::move(run));
                    });
  std::vector<SerializedRecords::Run> ordered(std::make_move_iterator(runs.begin()),
                                              std::make_move_iterator(runs.end()));
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first_file < b.first_file; });
  return SerializedRecords(std::move(ordered));
}

}  // namespace morv

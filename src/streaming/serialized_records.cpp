/*
 * Joins the per-run JSON texts that `serialize_in_runs` produces into one comma-separated element
 * list. The totals are summed once at construction, so `json_size` can size the output before
 * `append_elements` writes it.
 */
#include "streaming/serialized_records.h"

#include <sys/mman.h>

namespace morv {

void reserve_text(std::string& text, size_t capacity) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  text.reserve(capacity);
  const auto start = reinterpret_cast<uintptr_t>(text.data());
  // The start is rounded up and the end rounded down to 2 MiB boundaries, so only whole huge pages
  // inside the buffer are advised; a smaller buffer gives no call.
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + text.capacity()) & ~(kHugePage - 1);
  // Only a hint: without transparent huge pages the text simply uses small pages.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

SerializedRecords::SerializedRecords(std::vector<Run> runs) : runs_(std::move(runs)) {
  for (const Run& run : runs_) {
    // Empty runs are skipped both here and when appending, so `json_size` matches the appended
    // bytes exactly.
    if (!run.count) continue;
    if (count_) ++json_size_;  // the comma between runs
    count_ += run.count;
    total_bytes_ += run.total_bytes;
    json_size_ += run.json.size();
  }
}

void SerializedRecords::append_elements(std::string& out) const {
  bool first = true;
  for (const Run& run : runs_) {
    if (!run.count) continue;
    if (!first) out += ',';
    out += run.json;
    first = false;
  }
}

}  // namespace morv

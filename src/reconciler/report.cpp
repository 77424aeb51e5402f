/*
 * Turns a ReconcileReport into one compact JSON object and computes its eliminated percentage.
 * serialize_report first renders the findings into blocks on the TBB pool, then reserves the
 * output once from the size of those blocks and the id lists, then appends each member in
 * declaration order.
 */
#include "reconciler/report.h"

#include <tbb/parallel_for.h>

#include "support/huge_pages.h"
#include "support/json_write.h"

namespace morv {

// Divides before multiplying, so 25 of 200 gives 0.125 and then 12.5; zero files gives 0 instead
// of dividing by zero.
double eliminated_percent(uint64_t eliminated, uint64_t total) {
  return total == 0 ? 0.0 : static_cast<double>(eliminated) / static_cast<double>(total) * 100.0;
}

void serialize_u64_field(std::string_view key, uint64_t value, std::string& out) {
  json::append_u64_member(out, key, value);
}

namespace {

// An absent source or target file is passed on as a null pointer rather than a dereferenced
// optional.
void serialize_discrepancy(const Discrepancy& d, std::string& out) {
  out += '{';
  json::append_string_member(out, "id", d.id);
  out += ',';
  json::append_string_member(out, "type", d.type);
  out += ',';
  json::append_string_member(out, "severity", d.severity);
  out += ',';
  serialize_optional_file("sourceFile", d.source_file ? &*d.source_file : nullptr, out);
  out += ',';
  serialize_optional_file("targetFile", d.target_file ? &*d.target_file : nullptr, out);
  out += ',';
  json::append_string_member(out, "description", d.description);
  out += ',';
  serialize_u64_field("discoveredAt", d.discovered_at, out);
  out += ',';
  serialize_u64_field("layer", d.layer, out);
  out += '}';
}

// A large report has tens of thousands of findings: their texts are written in blocks on the
// pool, each block after the first starting with its separating comma.
constexpr size_t kBlock = 512;

// Block b covers findings from b*512 up to the next multiple of 512 and only its own task writes
// it, so no lock is needed. With 1300 findings there are 3 blocks (0–511, 512–1023, 1024–1299).
// The comma test uses the global index, so only block 0 starts without a comma. An empty list
// gives no blocks.
std::vector<std::string> discrepancy_blocks(const std::vector<Discrepancy>& list) {
  std::vector<std::string> blocks((list.size() + kBlock - 1) / kBlock);
  tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t b) {
    const size_t end = std::min(list.size(), (b + 1) * kBlock);
    for (size_t i = b * kBlock; i < end; ++i) {
      if (i) blocks[b] += ',';
      serialize_discrepancy(list[i], blocks[b]);
    }
  });
  return blocks;
}

size_t total_size(const std::vector<std::string>& texts) {
  size_t size = 0;
  for (const auto& text : texts) size += text.size();
  return size;
}

// Concatenating the blocks in index order keeps the findings' order; with no blocks this writes an
// empty array.
void append_discrepancies(const std::vector<std::string>& blocks, std::string& out) {
  json::append_key(out, "discrepancies");
  out += '[';
  for (const auto& block : blocks) out += block;
  out += ']';
}

}  // namespace

void serialize_id_list(std::string_view key, const std::vector<std::string>& ids,
                       std::string& out) {
  json::append_key(out, key);
  out += '[';
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    json::append_string(out, ids[i]);
  }
  out += ']';
}

void serialize_engine(std::string_view engine, std::string& out) {
  json::append_string_member(out, "engine", engine);
}

void serialize_report(const ReconcileReport& report, std::string& out) {
  // The blocks are built before reserving because their total length is part of the size.
  const std::vector<std::string> blocks = discrepancy_blocks(report.discrepancies);
  // Room for everything at once: ids rarely need escapes, and growing a text of this size
  // copies it.
  size_t ids = 0;
  for (const auto* list : {&report.unresolved_source_ids, &report.unresolved_target_ids}) {
    // Three characters per id cover its two quotes and a comma; the 512 below covers the fixed
    // member names and numbers.
    ids += total_size(*list) + 3 * list->size();
  }
  reserve_text(out, out.size() + total_size(blocks) + ids + 512);
  out += '{';
  serialize_u64_field("totalSourceFiles", report.total_source_files, out);
  out += ',';
  serialize_u64_field("totalTargetFiles", report.total_target_files, out);
  out += ',';
  serialize_u64_field("eliminatedCount", report.eliminated_count, out);
  // The percentage is a double, so it is written with its own key text instead of a u64 field.
  out += ",\"eliminatedPercent\":";
  json::append_f64(out, report.eliminated_percent);
  out += ',';
  append_discrepancies(blocks, out);
  out += ',';
  serialize_id_list("unresolvedSourceIds", report.unresolved_source_ids, out);
  out += ',';
  serialize_id_list("unresolvedTargetIds", report.unresolved_target_ids, out);
  out += ',';
  serialize_u64_field("durationMs", report.duration_ms, out);
  out += ',';
  serialize_engine(report.engine, out);
  out += '}';
}

}  // namespace morv

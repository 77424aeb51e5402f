/*
 * Runs reconciliation in four steps over a pair of file lists. A Bloom filter of target hashes
 * marks sources whose hash is surely absent as MISSING. Hash groups on each side give DUPLICATE
 * entries, and a hash found on both sides settles every id in both groups as an exact match. The
 * leftovers are paired by name and size. Ids are kept as string_view sets over the input spans, so
 * the spans must outlive every step; the report counts eliminated ids and lists unresolved ones in
 * candidate order.
 */
#include "literal_reconcile.h"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "gpu_engine/bloom_check.h"
#include "reconciler/bloom_filter.h"
#include "reconciler/name_pairing.h"

namespace morv::testing {

namespace {

using IdSet = std::unordered_set<std::string_view>;

// Positions by hash text, groups in first-seen order.
struct Groups {
  std::vector<std::string_view> hashes;  // in first-seen order
  // Holds positions in the file span for each hash; the keys view the files' hash texts.
  std::unordered_map<std::string_view, std::vector<size_t>> positions;
};

// Files without a hash go straight to unmatched, because no exact step can match them.
Groups group_by_hash(std::span<const FileView> files, IdSet& unmatched) {
  Groups groups;
  for (size_t p = 0; p < files.size(); ++p) {
    if (!files[p].has_hash) {
      unmatched.insert(files[p].id);
      continue;
    }
    auto& positions = groups.positions[files[p].hash];
    // A hash is listed only on its first occurrence, which fixes the group order.
    if (positions.empty()) groups.hashes.push_back(files[p].hash);
    positions.push_back(p);
  }
  return groups;
}

// Each file after the first in a group is a duplicate of that first file. The counter is shared,
// so target duplicates continue the numbering: two source duplicates give L1-1 and L1-2, and the
// first target duplicate gets L1-3.
void add_duplicates(std::span<const FileView> files, const Groups& groups, bool source_side,
                    uint64_t& counter, std::vector<Discrepancy>& out) {
  for (std::string_view hash : groups.hashes) {
    const auto& positions = groups.positions.at(hash);
    for (size_t i = 1; i < positions.size(); ++i) {
      Discrepancy d;
      d.id = fmt::format("L1-{}", ++counter);
      d.type = "DUPLICATE";
      d.severity = "HIGH";
      d.description = fmt::format("Duplicate file in {}: {} has same hash as {}",
                                  source_side ? "source" : "target", files[positions[i]].name,
                                  files[positions[0]].name);
      (source_side ? d.source_file : d.target_file) = clone_file_metadata(files[positions[i]]);
      d.layer = 1;
      out.push_back(std::move(d));
    }
  }
}

}  // namespace

ReconcileReport literal_reconcile(std::span<const FileView> sources,
                                  std::span<const FileView> targets) {
  ReconcileReport report;

  IdSet absent;
  // Only hashed sources are queried, so answers line up with queries, not with sources.
  const BloomFilter filter = build_bloom_filter(targets);
  const std::vector<BloomQuery> queries = make_bloom_queries(sources);
  const std::vector<bool> answers =
      cpu_bloom_check(filter.words, filter.num_bits, bloom_pair_list(queries)).answers;
  for (size_t i = 0; i < queries.size(); ++i) {
    if (!answers[i]) absent.insert(sources[queries[i].source_index].id);
  }
  uint64_t missing = 0;
  // Every source entry whose id missed is reported, including other entries sharing that id,
  // numbered L0-1, L0-2 and so on in source order.
  for (const FileView& file : sources) {
    if (!absent.contains(file.id)) continue;
    Discrepancy d;
    d.id = fmt::format("L0-{}", ++missing);
    d.type = "MISSING";
    d.severity = "CRITICAL";
    d.source_file = clone_file_metadata(file);
    d.description = fmt::format("File exists only in source (Bloom pre-filter): {}", file.name);
    report.discrepancies.push_back(std::move(d));
  }

  IdSet unmatched_sources, unmatched_targets;
  const Groups source_groups = group_by_hash(sources, unmatched_sources);
  const Groups target_groups = group_by_hash(targets, unmatched_targets);
  uint64_t duplicates = 0;
  add_duplicates(sources, source_groups, true, duplicates, report.discrepancies);
  add_duplicates(targets, target_groups, false, duplicates, report.discrepancies);

  IdSet exact_sources, exact_targets;
  std::unordered_set<std::string_view> paired_target_hashes;
  for (std::string_view hash : source_groups.hashes) {
    const auto& positions = source_groups.positions.at(hash);
    // A shared hash settles every id in both groups, however many copies each side holds.
    if (auto match = target_groups.positions.find(hash); match != target_groups.positions.end()) {
      for (size_t p : positions) exact_sources.insert(sources[p].id);
      for (size_t p : match->second) exact_targets.insert(targets[p].id);
      paired_target_hashes.insert(hash);
    } else {
      // Ids that are already exact through an earlier shared hash stay out of unmatched.
      for (size_t p : positions) {
        if (!exact_sources.contains(sources[p].id)) unmatched_sources.insert(sources[p].id);
      }
    }
  }
  for (std::string_view hash : target_groups.hashes) {
    // Target groups whose hash was paired were settled above; the ids in the remaining groups are
    // unmatched.
    if (paired_target_hashes.contains(hash)) continue;
    for (size_t p : target_groups.positions.at(hash)) {
      if (!exact_targets.contains(targets[p].id)) unmatched_targets.insert(targets[p].id);
    }
  }

  Candidates source_candidates, target_candidates;
  for (const FileView& file : sources) {
    // Sources already reported missing are not offered to the name pairing.
    if (unmatched_sources.contains(file.id) && !absent.contains(file.id)) {
      source_candidates.push_back(&file);
    }
  }
  for (const FileView& file : targets) {
    if (unmatched_targets.contains(file.id)) target_candidates.push_back(&file);
  }
  const FuzzyPairing fuzzy = pair_by_name_and_size(source_candidates, target_candidates);

  // Lists each unpaired candidate id once, in candidate order.
  auto unresolved = [](const Candidates& candidates, const IdSet& paired) {
    std::vector<std::string> ids;
    IdSet listed;
    for (const FileView* file : candidates) {
      if (!paired.contains(file->id) && listed.insert(file->id).second) {
        ids.emplace_back(file->id);
      }
    }
    return ids;
  };
  report.unresolved_source_ids = unresolved(source_candidates, fuzzy.source_ids);
  report.unresolved_target_ids = unresolved(target_candidates, fuzzy.target_ids);

  auto count_not_in = [](const IdSet& ids, const IdSet& excluded) {
    size_t n = 0;
    for (std::string_view id : ids) n += !excluded.contains(id);
    return n;
  };
  report.total_source_files = sources.size();
  report.total_target_files = targets.size();
  // Counts distinct ids: the exact ids on both sides plus the fuzzy-paired ids that are not
  // already exact. The percentage is taken over all entries on both sides.
  report.eliminated_count = exact_sources.size() + exact_targets.size() +
                            count_not_in(fuzzy.source_ids, exact_sources) +
                            count_not_in(fuzzy.target_ids, exact_targets);
  report.eliminated_percent = eliminated_percent(
      report.eliminated_count, report.total_source_files + report.total_target_files);
  report.engine = "cpu";
  return report;
}

}  // namespace morv::testing

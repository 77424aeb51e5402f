#include "reconciler/reconcile.h"

#include <chrono>
#include <string_view>

#include <fmt/format.h>
#include <tbb/parallel_invoke.h>

#include "gpu_engine/bloom_check.h"
#include "lib/log.h"
#include "reconciler/bloom_filter.h"
#include "reconciler/name_pairing.h"
#include "reconciler/string_table.h"

namespace morv {

namespace {

uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - since)
                                   .count());
}

// Files of one list grouped by exact hash text, groups in first-seen order, positions
// ascending within a group.
struct HashGroups {
  StringTable<uint32_t> group_of_hash;
  std::vector<uint32_t> first;  // per group: its first position
  std::vector<uint32_t> size;   // per group: its number of positions
  std::vector<uint32_t> next;   // per position: the next position of its group
  static constexpr uint32_t kEnd = UINT32_MAX;

  template <typename Visit>
  void for_each_position(uint32_t group, Visit visit) const {
    for (uint32_t p = first[group]; p != kEnd; p = next[p]) visit(p);
  }
};

// Groups the hashed files; the ids of unhashed files go to `unmatched`.
HashGroups group_by_hash(const std::vector<NativeFileMetadata>& files, IdSet& unmatched) {
  HashGroups groups{StringTable<uint32_t>(files.size()), {}, {}, {}};
  groups.next.assign(files.size(), HashGroups::kEnd);
  std::vector<uint32_t> last;
  for (uint32_t p = 0; p < files.size(); ++p) {
    if (!files[p].hash) {
      unmatched.insert(files[p].id);
      continue;
    }
    auto [group, inserted] = groups.group_of_hash.try_emplace(
        *files[p].hash, static_cast<uint32_t>(groups.first.size()));
    if (inserted) {
      groups.first.push_back(p);
      groups.size.push_back(1);
      last.push_back(p);
    } else {
      groups.next[last[*group]] = p;
      last[*group] = p;
      ++groups.size[*group];
    }
  }
  return groups;
}

void add_duplicates(const std::vector<NativeFileMetadata>& files, const HashGroups& groups,
                    bool source_side, uint64_t& counter, std::vector<Discrepancy>& out) {
  for (uint32_t g = 0; g < groups.first.size(); ++g) {
    if (groups.size[g] < 2) continue;
    const NativeFileMetadata& reference = files[groups.first[g]];
    for (uint32_t p = groups.next[groups.first[g]]; p != HashGroups::kEnd; p = groups.next[p]) {
      const NativeFileMetadata& duplicate = files[p];
      Discrepancy d;
      d.id = fmt::format("L1-{}", ++counter);
      d.type = "DUPLICATE";
      d.severity = "HIGH";
      d.description =
          fmt::format("Duplicate file in {}: {} has same hash as {}",
                      source_side ? "source" : "target", duplicate.name, reference.name);
      (source_side ? d.source_file : d.target_file) = clone_file_metadata(duplicate);
      d.discovered_at = wall_clock_ms();
      d.layer = 1;
      out.push_back(std::move(d));
    }
  }
}

// L0: the ids of hashed sources whose hash no target has (up to false positives).
IdSet find_absent_ids(const std::vector<NativeFileMetadata>& sources,
                      const std::vector<NativeFileMetadata>& targets, const GpuEngine* engine,
                      bool& answered_on_gpu) {
  IdSet absent(sources.size() / 16);
  const BloomFilter filter = build_bloom_filter(targets);
  const std::vector<BloomQuery> queries = make_bloom_queries(sources);
  if (!queries.empty()) {
    const std::vector<uint32_t> pairs = bloom_pair_list(queries);
    std::vector<bool> answers;
    bool answered = false;
    if (engine) {
      GpuCheckRun run =
          run_gpu_bloom_check(*engine, filter.words, pairs, filter.num_bits, filter.num_hashes);
      switch (run.status) {
        case GpuCheckRun::Status::answered:
          answered = answered_on_gpu = true;
          answers = std::move(run.result.answers);
          log(LogLevel::info, kLogTargetReconciler,
              "[MORV] L0 GPU Bloom check: {}ms for {} queries", run.result.elapsed_ms,
              queries.size());
          break;
        case GpuCheckRun::Status::failed:
          log(LogLevel::warn, kLogTargetReconciler,
              "[MORV] GPU Bloom check failed, falling back to CPU: {}", run.error);
          break;
        case GpuCheckRun::Status::no_executor:
          break;
      }
    }
    if (!answered) answers = cpu_bloom_check(filter.words, filter.num_bits, pairs).answers;
    const size_t count = std::min(answers.size(), queries.size());
    for (size_t i = 0; i < count; ++i) {
      if (!answers[i]) absent.insert(sources[queries[i].source_index].id);
    }
  }
  log(LogLevel::info, kLogTargetReconciler, "[MORV] L0 Bloom: {} source files marked absent",
      absent.size());
  return absent;
}

}  // namespace

Candidates select_fuzzy_sources(const std::vector<NativeFileMetadata>& sources,
                                const IdSet& unmatched, const IdSet& absent) {
  Candidates candidates;
  for (const auto& file : sources) {
    if (unmatched.contains(file.id) && !absent.contains(file.id)) candidates.push_back(&file);
  }
  return candidates;
}

Candidates select_fuzzy_targets(const std::vector<NativeFileMetadata>& targets,
                                const IdSet& unmatched) {
  Candidates candidates;
  for (const auto& file : targets) {
    if (unmatched.contains(file.id)) candidates.push_back(&file);
  }
  return candidates;
}

namespace {

// The distinct ids of the candidates that were not paired, in first-seen order.
std::vector<std::string> unresolved_ids(const Candidates& candidates,
                                        const std::unordered_set<std::string_view>& paired) {
  std::vector<std::string> ids;
  IdSet listed(candidates.size());
  for (const NativeFileMetadata* file : candidates) {
    if (!paired.contains(file->id) && listed.insert(file->id)) ids.push_back(file->id);
  }
  return ids;
}

size_t count_not_in(const std::unordered_set<std::string_view>& ids, const IdSet& excluded) {
  size_t n = 0;
  for (std::string_view id : ids) n += !excluded.contains(id);
  return n;
}

}  // namespace

ReconcileReport reconcile_files(const std::vector<NativeFileMetadata>& sources,
                                const std::vector<NativeFileMetadata>& targets,
                                const GpuEngine* engine) {
  const auto t0 = std::chrono::steady_clock::now();
  ReconcileReport report;

  bool answered_on_gpu = false;
  const IdSet absent = find_absent_ids(sources, targets, engine, answered_on_gpu);

  uint64_t missing_counter = 0;
  if (!absent.empty()) {
    for (const auto& file : sources) {
      if (!absent.contains(file.id)) continue;
      Discrepancy d;
      d.id = fmt::format("L0-{}", ++missing_counter);
      d.type = "MISSING";
      d.severity = "CRITICAL";
      d.source_file = clone_file_metadata(file);
      d.description = fmt::format("File exists only in source (Bloom pre-filter): {}", file.name);
      d.discovered_at = wall_clock_ms();
      d.layer = 0;
      report.discrepancies.push_back(std::move(d));
    }
  }

  IdSet unmatched_sources(sources.size() / 8), unmatched_targets(targets.size() / 8);
  HashGroups source_groups, target_groups;
  tbb::parallel_invoke([&] { source_groups = group_by_hash(sources, unmatched_sources); },
                       [&] { target_groups = group_by_hash(targets, unmatched_targets); });

  uint64_t duplicate_counter = 0;
  add_duplicates(sources, source_groups, true, duplicate_counter, report.discrepancies);
  add_duplicates(targets, target_groups, false, duplicate_counter, report.discrepancies);

  IdSet exact_sources(sources.size()), exact_targets(targets.size());
  std::vector<bool> target_group_paired(target_groups.first.size(), false);
  for (uint32_t g = 0; g < source_groups.first.size(); ++g) {
    const std::string_view hash = *sources[source_groups.first[g]].hash;
    if (const uint32_t* match = target_groups.group_of_hash.find(hash)) {
      source_groups.for_each_position(g, [&](uint32_t p) { exact_sources.insert(sources[p].id); });
      target_groups.for_each_position(*match,
                                      [&](uint32_t p) { exact_targets.insert(targets[p].id); });
      target_group_paired[*match] = true;
    } else {
      source_groups.for_each_position(g, [&](uint32_t p) {
        if (!exact_sources.contains(sources[p].id)) unmatched_sources.insert(sources[p].id);
      });
    }
  }
  for (uint32_t g = 0; g < target_groups.first.size(); ++g) {
    if (target_group_paired[g]) continue;
    target_groups.for_each_position(g, [&](uint32_t p) {
      if (!exact_targets.contains(targets[p].id)) unmatched_targets.insert(targets[p].id);
    });
  }

  const Candidates source_candidates = select_fuzzy_sources(sources, unmatched_sources, absent);
  const Candidates target_candidates = select_fuzzy_targets(targets, unmatched_targets);
  const FuzzyPairing fuzzy = pair_by_name_and_size(source_candidates, target_candidates);

  report.unresolved_source_ids = unresolved_ids(source_candidates, fuzzy.source_ids);
  report.unresolved_target_ids = unresolved_ids(target_candidates, fuzzy.target_ids);

  report.total_source_files = sources.size();
  report.total_target_files = targets.size();
  report.eliminated_count = exact_sources.size() + exact_targets.size() +
                            count_not_in(fuzzy.source_ids, exact_sources) +
                            count_not_in(fuzzy.target_ids, exact_targets);
  const uint64_t total = report.total_source_files + report.total_target_files;
  report.eliminated_percent = total == 0 ? 0.0
                                         : static_cast<double>(report.eliminated_count) /
                                               static_cast<double>(total) * 100.0;
  report.duration_ms = elapsed_ms(t0);
  report.engine = answered_on_gpu ? "gpu" : "cpu";
  return report;
}

}  // namespace morv

/*
 * Reconciles a source file list against a target list in layers and reports what is left. A Bloom
 * filter over the targets is checked with queries made from the sources, on the GPU engine when it
 * answers and on the CPU otherwise; the id and hash indexes and the per-file mark bytes are built
 * alongside it. Marks are then set at each id's first position and each hash group's first
 * position: absent, exact, unmatched or group-paired. Absent sources become MISSING findings and
 * later hash-group members become DUPLICATE findings. Unmatched ids that are not absent go to
 * name-and-size pairing, and the report counts every id that was resolved.
 */
#include "reconciler/reconcile.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "gpu_engine/bloom_check.h"
#include "reconciler/bloom_filter.h"
#include "reconciler/key_index.h"
#include "reconciler/name_pairing.h"
#include "support/big_array.h"
#include "support/for_each_position.h"
#include "support/huge_pages.h"
#include "support/log.h"

namespace morv {

namespace {

// Wall-clock milliseconds since the epoch, clamped to 0 for a clock set before it; used only to
// stamp findings.
uint64_t wall_clock_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Uses the steady clock so a change to the wall clock during the run cannot distort the reported
// duration.
uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - since)
                                   .count());
}

// The index's "no position" answer, for files without a hash or a key the other side lacks.
constexpr uint32_t kNone = KeyIndex::kNone;

// What is known of each id (kept at the id's first position) and of each hash group (kept at
// the group's first position). Bits of one byte are set from many threads.
enum Mark : uint8_t {
  kAbsent = 1,       // the id's Bloom answer was "absent" (sources)
  kExact = 2,        // the id is in a group whose hash the other side has
  kUnmatched = 4,    // the id goes on to name-and-size pairing unless absent
  kGroupPaired = 8,  // (targets) a source group has this group's hash
  kListed = 16,      // the id is already among the unresolved ids
};

// Threads only ever set bits here and none clears them, so a relaxed fetch_or leaves the union of
// all bits whatever order the threads run in.
void mark(BigArray<uint8_t>& marks, size_t position, uint8_t bits) {
  std::atomic_ref<uint8_t>(marks[position]).fetch_or(bits, std::memory_order_relaxed);
}

// Lowers the slot to `value` when that is smaller. A failed compare_exchange_weak reloads `seen`,
// and the loop stops once `seen` <= `value`. For example, slot 7 offered 5 and 3 by two threads
// ends at 3 in either order.
void lower_to(BigArray<uint32_t>& values, size_t position, uint32_t value) {
  std::atomic_ref<uint32_t> slot(values[position]);
  uint32_t seen = slot.load(std::memory_order_relaxed);
  while (value < seen && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// The source positions whose Bloom answer is "absent", ascending.
std::vector<uint32_t> find_absent_positions(std::span<const FileView> sources,
                                            std::span<const FileView> targets,
                                            const GpuEngine* engine, bool& answered_on_gpu) {
  std::vector<uint32_t> absent;
  const BloomFilter filter = build_bloom_filter(targets);
  const std::vector<BloomQuery> queries = make_bloom_queries(sources);
  // No queries means no source is reported absent, and no check runs.
  if (queries.empty()) return absent;
  const std::vector<uint32_t> pairs = bloom_pair_list(queries);
  std::vector<bool> answers;
  bool answered = false;
  // A failed GPU run logs a warning and an engine without an executor falls through silently.
  // Either way `answered` stays false and the CPU check below runs, so the caller sees "gpu" only
  // for a real GPU answer.
  if (engine) {
    GpuCheckRun run =
        run_gpu_bloom_check(*engine, filter.words, pairs, filter.num_bits, filter.num_hashes);
    switch (run.status) {
      case GpuCheckRun::Status::answered:
        answered = answered_on_gpu = true;
        answers = std::move(run.result.answers);
        log(LogLevel::info, kLogTargetReconciler, "[MORV] L0 GPU Bloom check: {}ms for {} queries",
            run.result.elapsed_ms, queries.size());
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
  // Answer i belongs to query i. Taking the shorter length keeps a short answer list from being
  // read past its end.
  const size_t count = std::min(answers.size(), queries.size());
  for (size_t i = 0; i < count; ++i) {
    if (!answers[i]) absent.push_back(static_cast<uint32_t>(queries[i].source_index));
  }
  return absent;
}

// Numbered from 1 in the order of the `missing` list, so ids run L0-1, L0-2, and so on.
Discrepancy missing_file(const FileView& file, uint64_t number) {
  Discrepancy d;
  d.id = fmt::format("L0-{}", number);
  d.type = "MISSING";
  d.severity = "CRITICAL";
  d.source_file = clone_file_metadata(file);
  d.description = fmt::format("File exists only in source (Bloom pre-filter): {}", file.name);
  d.discovered_at = wall_clock_ms();
  d.layer = 0;
  return d;
}

Discrepancy duplicate_file(const FileView& duplicate, const FileView& reference, bool source_side,
                           uint64_t number) {
  Discrepancy d;
  d.id = fmt::format("L1-{}", number);
  d.type = "DUPLICATE";
  d.severity = "HIGH";
  d.description = fmt::format("Duplicate file in {}: {} has same hash as {}",
                              source_side ? "source" : "target", duplicate.name, reference.name);
  (source_side ? d.source_file : d.target_file) = clone_file_metadata(duplicate);
  d.discovered_at = wall_clock_ms();
  d.layer = 1;
  return d;
}

// Each later member of a hash group against the group's first, groups in first-seen order.
struct DuplicatePair {
  uint32_t first;
  uint32_t position;
  // `first` is the group's first position, so sorting on it puts groups in first-seen order and
  // members in position order within each group.
  bool operator<(const DuplicatePair& other) const {
    return first != other.first ? first < other.first : position < other.position;
  }
};

std::vector<DuplicatePair> duplicate_pairs(const KeyIndex& hashes, size_t count) {
  std::vector<DuplicatePair> pairs;
  for (uint32_t p = 0; p < count; ++p) {
    const uint32_t first = hashes.first(p);
    // Skips files without a hash (kNone) and each group's first member, which is the reference the
    // later members are reported against.
    if (first != kNone && first != p) pairs.push_back({first, p});
  }
  tbb::parallel_sort(pairs.begin(), pairs.end());
  return pairs;
}

// Findings are made on the pool: each is a few allocations and two formatted texts. `out` has
// room for them already.
template <typename Make>
void append_findings(std::vector<Discrepancy>& out, size_t count, Make make) {
  // Growing the vector once up front lets each thread write only its own index. Findings therefore
  // keep the order and numbering set by `i`, whatever the schedule.
  const size_t base = out.size();
  out.resize(base + count);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 256), [&](auto range) {
    for (size_t i = range.begin(); i != range.end(); ++i) out[base + i] = make(i);
  });
}

struct Side {
  std::span<const FileView> files;
  // Held as optionals so each index can be emplaced by its own parallel task after the Side
  // exists.
  std::optional<KeyIndex> ids;
  std::optional<KeyIndex> hashes;
  BigArray<uint8_t> marks;

  uint32_t id_first(size_t p) const { return ids->first(p); }
  uint8_t id_marks(size_t p) const { return marks[id_first(p)]; }
};

// The distinct ids of the candidates that were not paired, in first-seen order.
std::vector<std::string> unresolved_ids(const Candidates& candidates, Side& side,
                                        const std::unordered_set<std::string_view>& paired) {
  std::vector<std::string> ids;
  ids.reserve(candidates.size());
  for (const FileView* file : candidates) {
    // Candidates point into `side.files`, so pointer subtraction gives the file's position. Marks
    // are read and set at the id's first position, so a repeated id is listed once.
    uint8_t& marks = side.marks[side.id_first(static_cast<size_t>(file - side.files.data()))];
    // Runs on one thread, so the plain read and write of kListed need no atomics.
    if (paired.contains(file->id) || (marks & kListed)) continue;
    marks |= kListed;
    ids.emplace_back(file->id);
  }
  return ids;
}

// Distinct ids whose first position carries `bits`.
size_t count_ids_marked(const Side& side, uint8_t bits) {
  size_t n = 0;
  for (size_t p = 0; p < side.files.size(); ++p) {
    // Only a position that is its own id's first counts, so each distinct id adds at most 1.
    n += side.id_first(p) == p && (side.marks[p] & bits);
  }
  return n;
}

size_t count_not_exact(const std::unordered_set<std::string_view>& ids, const Side& side) {
  size_t n = 0;
  // Ids paired by name that were already exact are left out, so the eliminated count never counts
  // an id twice.
  for (std::string_view id : ids) n += !(side.marks[side.ids->find(id)] & kExact);
  return n;
}

}  // namespace

ReconcileReport reconcile_files(std::span<const FileView> sources,
                                std::span<const FileView> targets, const GpuEngine* engine) {
  const auto t0 = std::chrono::steady_clock::now();
  ReconcileReport report;
  Side source{sources, {}, {}, BigArray<uint8_t>()};
  Side target{targets, {}, {}, BigArray<uint8_t>()};
  std::vector<uint32_t> absent_positions;
  bool answered_on_gpu = false;
  // The seven tasks share no data. All of them must finish before any mark is set, because marking
  // reads the indexes and the absent positions.
  tbb::parallel_invoke(
      [&] { absent_positions = find_absent_positions(sources, targets, engine, answered_on_gpu); },
      [&] { source.ids.emplace(sources, KeyIndex::Key::id); },
      [&] { target.ids.emplace(targets, KeyIndex::Key::id); },
      [&] { source.hashes.emplace(sources, KeyIndex::Key::hash); },
      [&] { target.hashes.emplace(targets, KeyIndex::Key::hash); },
      [&] { source.marks = BigArray<uint8_t>::filled(sources.size(), 0); },
      [&] { target.marks = BigArray<uint8_t>::filled(targets.size(), 0); });

  for_each_position(absent_positions.size(), [&](size_t i) {
    mark(source.marks, source.id_first(absent_positions[i]), kAbsent);
  });

  // Hash groups: a source group is exact when the targets have its hash. A file without a hash
  // goes on to pairing; so does one of a group without a match, unless its id is in an exact
  // group that comes earlier. A target goes on unless its id is in any matched group.
  BigArray<uint32_t> match = BigArray<uint32_t>::filled(sources.size(), kNone);
  for_each_position(sources.size(), [&](size_t p) {
    // Only a group's first position looks up the hash, so each group is matched once. `match`
    // holds a value only at first positions.
    if (source.hashes->first(p) != p) return;
    const uint32_t t = target.hashes->find(sources[p].hash);
    match[p] = t;
    if (t != kNone) mark(target.marks, t, kGroupPaired);
  });
  // Each side runs in its own task. Within a side, the second loop reads marks that the first loop
  // set, so the two loops must stay in this order.
  tbb::parallel_invoke(
      [&] {
        // For each id, the lowest position of an exact group containing that id.
        BigArray<uint32_t> first_exact_group = BigArray<uint32_t>::filled(sources.size(), kNone);
        for_each_position(sources.size(), [&](size_t p) {
          const uint32_t group = source.hashes->first(p);
          if (group == kNone || match[group] == kNone) return;
          mark(source.marks, source.id_first(p), kExact);
          lower_to(first_exact_group, source.id_first(p), group);
        });
        for_each_position(sources.size(), [&](size_t p) {
          const uint32_t group = source.hashes->first(p);
          if (group != kNone && match[group] != kNone) return;
          // If an id sits in an unmatched group at 4 and an exact group at 9, then 9 > 4 and the
          // id is still marked unmatched. With the exact group at 2 instead, it is not.
          if (group == kNone || first_exact_group[source.id_first(p)] > group) {
            mark(source.marks, source.id_first(p), kUnmatched);
          }
        });
      },
      [&] {
        for_each_position(targets.size(), [&](size_t q) {
          const uint32_t group = target.hashes->first(q);
          if (group != kNone && (target.marks[group] & kGroupPaired)) {
            mark(target.marks, target.id_first(q), kExact);
          }
        });
        for_each_position(targets.size(), [&](size_t q) {
          const uint32_t group = target.hashes->first(q);
          // A target goes on to pairing when it has no hash, or when its group went unpaired and
          // its id is in no paired group.
          const bool unpaired = group != kNone && !(target.marks[group] & kGroupPaired);
          if (group == kNone || (unpaired && !(target.id_marks(q) & kExact))) {
            mark(target.marks, target.id_first(q), kUnmatched);
          }
        });
      });

  std::vector<uint32_t> missing;
  for (uint32_t p = 0; p < sources.size(); ++p) {
    // Every position whose id is absent is collected, so each file sharing an absent id yields its
    // own MISSING finding.
    if (source.id_marks(p) & kAbsent) missing.push_back(p);
  }
  log(LogLevel::info, kLogTargetReconciler, "[MORV] L0 Bloom: {} source files marked absent",
      count_ids_marked(source, kAbsent));
  const std::vector<DuplicatePair> source_duplicates =
      duplicate_pairs(*source.hashes, sources.size());
  const std::vector<DuplicatePair> target_duplicates =
      duplicate_pairs(*target.hashes, targets.size());
  // Reserving the full total means the appends below never reallocate. The buffer given to
  // advise_huge_pages therefore stays the one in use.
  report.discrepancies.reserve(missing.size() + source_duplicates.size() +
                               target_duplicates.size());
  advise_huge_pages(report.discrepancies.data(),
                    report.discrepancies.capacity() * sizeof(Discrepancy));
  append_findings(report.discrepancies, missing.size(),
                  [&](size_t i) { return missing_file(sources[missing[i]], i + 1); });
  append_findings(report.discrepancies, source_duplicates.size(), [&](size_t i) {
    const DuplicatePair pair = source_duplicates[i];
    return duplicate_file(sources[pair.position], sources[pair.first], true, i + 1);
  });
  append_findings(report.discrepancies, target_duplicates.size(), [&](size_t i) {
    const DuplicatePair pair = target_duplicates[i];
    // Target duplicate numbers continue after the source ones, so no two L1 ids repeat.
    return duplicate_file(targets[pair.position], targets[pair.first], false,
                          source_duplicates.size() + i + 1);
  });

  Candidates source_candidates, target_candidates;
  for (size_t p = 0; p < sources.size(); ++p) {
    const uint8_t marks = source.id_marks(p);
    // Absent sources were already reported as missing, so they are kept out of pairing.
    if ((marks & kUnmatched) && !(marks & kAbsent)) source_candidates.push_back(&sources[p]);
  }
  for (size_t q = 0; q < targets.size(); ++q) {
    if (target.id_marks(q) & kUnmatched) target_candidates.push_back(&targets[q]);
  }
  const FuzzyPairing fuzzy = pair_by_name_and_size(source_candidates, target_candidates);
  report.unresolved_source_ids = unresolved_ids(source_candidates, source, fuzzy.source_ids);
  report.unresolved_target_ids = unresolved_ids(target_candidates, target, fuzzy.target_ids);

  report.total_source_files = sources.size();
  report.total_target_files = targets.size();
  // Exact ids from both sides, plus ids paired by name and size that were not already exact.
  report.eliminated_count = count_ids_marked(source, kExact) + count_ids_marked(target, kExact) +
                            count_not_exact(fuzzy.source_ids, source) +
                            count_not_exact(fuzzy.target_ids, target);
  report.eliminated_percent = eliminated_percent(
      report.eliminated_count, report.total_source_files + report.total_target_files);
  report.duration_ms = elapsed_ms(t0);
  report.engine = answered_on_gpu ? "gpu" : "cpu";
  return report;
}

}  // namespace morv

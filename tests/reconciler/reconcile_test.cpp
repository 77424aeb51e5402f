/*
 * Checks reconcile_files against hand-worked cases and against testing::literal_reconcile on
 * random lists. Small helpers build NativeFileMetadata records, wrap the vectors through views_of
 * and pass a null third argument. The tests then read the report's discrepancies, its unresolved
 * id lists and its elimination figures. Expected discrepancy ids are a layer prefix plus a running
 * count: L0 for Bloom pre-filter misses and L1 for duplicates. Because of that numbering, each
 * test also fixes the order in which a layer emits its findings.
 */
#include "reconciler/reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "literal_reconcile.h"

namespace morv {
namespace {

// Builds a record whose third field repeats the id and whose last field is empty. The id is taken
// by value and copied into two slots, while name and hash are moved in.
NativeFileMetadata f(std::string id, std::string name, uint64_t size,
                     std::optional<std::string> hash) {
  return {id, std::move(name), id, size, std::move(hash), std::nullopt};
}

// Runs the real pipeline with a null third argument; the tests that check report.engine expect
// "cpu" from this call.
ReconcileReport reconcile(const std::vector<NativeFileMetadata>& sources,
                          const std::vector<NativeFileMetadata>& targets) {
  return reconcile_files(views_of(sources), views_of(targets), nullptr);
}

// Keeps only the discrepancy ids in report order, so one comparison checks both the numbering and
// the ordering.
std::vector<std::string> ids_of(const std::vector<Discrepancy>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.id);
  return out;
}

// Sorts a copy, for id lists whose order the tests do not pin down.
std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(Reconcile, EmptyLists) {
  const auto report = reconcile({}, {});
  EXPECT_EQ(report.total_source_files + report.total_target_files, 0u);
  EXPECT_TRUE(report.discrepancies.empty());
  // With no files on either side the percent must still come out as exactly 0.
  EXPECT_EQ(report.eliminated_percent, 0.0);
  EXPECT_EQ(report.engine, "cpu");
}

TEST(Reconcile, SameHashPairsBothSides) {
  // A matching hash alone pairs the two files despite different names and sizes (1 and 99). Both
  // count as eliminated, and 2 of 2 files gives 100 percent.
  const auto report = reconcile({f("s", "a", 1, "h")}, {f("t", "b", 99, "h")});
  EXPECT_TRUE(report.discrepancies.empty());
  EXPECT_EQ(report.eliminated_count, 2u);
  EXPECT_EQ(report.eliminated_percent, 100.0);
  EXPECT_TRUE(report.unresolved_source_ids.empty());
  EXPECT_TRUE(report.unresolved_target_ids.empty());
}

TEST(Reconcile, HashedSourcesWithoutHashedTargetsAreAllMissing) {
  // Target t has no hash, so no hashed target exists. Both hashed sources are reported as layer-0
  // MISSING, even A.pdf, whose name and size equal t's.
  const auto report = reconcile({f("a", "A.pdf", 1, "h1"), f("b", "B.pdf", 1, "h2")},
                                {f("t", "A.pdf", 1, std::nullopt)});
  EXPECT_EQ(ids_of(report.discrepancies), (std::vector<std::string>{"L0-1", "L0-2"}));
  const Discrepancy& first = report.discrepancies[0];
  EXPECT_EQ(first.type, "MISSING");
  EXPECT_EQ(first.severity, "CRITICAL");
  EXPECT_EQ(first.layer, 0u);
  EXPECT_EQ(first.description, "File exists only in source (Bloom pre-filter): A.pdf");
  EXPECT_EQ(first.source_file->id, "a");
  EXPECT_FALSE(first.target_file);
  // discovered_at is only checked to lie above a fixed lower bound.
  EXPECT_GT(first.discovered_at, 1'600'000'000'000u);
  // Missing sources never become candidates, so the target stays unresolved.
  EXPECT_TRUE(report.unresolved_source_ids.empty());
  EXPECT_EQ(report.unresolved_target_ids, (std::vector<std::string>{"t"}));
  EXPECT_EQ(report.engine, "cpu");
}

TEST(Reconcile, DuplicatesNumberSourceSideFirst) {
  // Hash h has three sources and one target; hash g has two targets and no source. Each duplicate
  // is compared with the first file of its group. That gives two source findings (two and three
  // against one), then one target finding (z against y), numbered L1-1 to L1-3 with sources first.
  const auto report =
      reconcile({f("s1", "one", 1, "h"), f("s2", "two", 1, "h"), f("s3", "three", 1, "h")},
                {f("t1", "x", 1, "h"), f("t2", "y", 1, "g"), f("t3", "z", 1, "g")});
  ASSERT_EQ(ids_of(report.discrepancies), (std::vector<std::string>{"L1-1", "L1-2", "L1-3"}));
  EXPECT_EQ(report.discrepancies[0].description,
            "Duplicate file in source: two has same hash as one");
  EXPECT_EQ(report.discrepancies[1].description,
            "Duplicate file in source: three has same hash as one");
  EXPECT_EQ(report.discrepancies[2].description, "Duplicate file in target: z has same hash as y");
  EXPECT_FALSE(report.discrepancies[2].source_file);
  EXPECT_EQ(report.discrepancies[2].target_file->id, "t3");
  EXPECT_EQ(report.discrepancies[2].layer, 1u);
  EXPECT_EQ(report.discrepancies[2].severity, "HIGH");
  // s1..s3 and t1 pair by hash; t2, t3 have no source group.
  EXPECT_EQ(report.eliminated_count, 4u);
  EXPECT_EQ(sorted(report.unresolved_target_ids), (std::vector<std::string>{"t2", "t3"}));
}

TEST(Reconcile, RenamedFilePairsByNameAndSize) {
  // Source s has no hash, but its name differs from the target's only in letter case and in spaces
  // versus underscores. The sizes 120000 and 121000 differ by under one percent, so s and t pair
  // without a discrepancy. u is left over: 2 of 3 files eliminated gives 2.0 / 3.0 * 100.0, which
  // is compared exactly as a double.
  const auto report = reconcile({f("s", "Q3 Financial Statements v2.pdf", 120'000, std::nullopt),
                                 f("u", "Unrelated.txt", 10, std::nullopt)},
                                {f("t", "q3_financial_statements_V2.PDF", 121'000, "x")});
  EXPECT_TRUE(report.discrepancies.empty());
  EXPECT_EQ(report.eliminated_count, 2u);
  EXPECT_EQ(report.eliminated_percent, 2.0 / 3.0 * 100.0);
  EXPECT_EQ(report.unresolved_source_ids, (std::vector<std::string>{"u"}));
  EXPECT_TRUE(report.unresolved_target_ids.empty());
}

TEST(Reconcile, UnhashedRecordSharingAMissingIdIsMissingToo) {
  // Both sources carry id a. The hashed one is missing because no target has hash h, and the
  // unhashed one is reported with it because it shares that id, which leaves no unresolved source.
  const auto report = reconcile({f("a", "A", 1, "h"), f("a", "A copy", 1, std::nullopt)},
                                {f("t", "T", 1, "other")});
  EXPECT_EQ(ids_of(report.discrepancies), (std::vector<std::string>{"L0-1", "L0-2"}));
  EXPECT_TRUE(report.unresolved_source_ids.empty());
}

TEST(Reconcile, IdsAreListedOnceAndInputsUntouched) {
  // Two identical records with id a yield one unresolved entry. Comparing against the copy shows
  // the call leaves its inputs unchanged.
  const std::vector<NativeFileMetadata> sources = {f("a", "alpha", 1, std::nullopt),
                                                   f("a", "alpha", 1, std::nullopt)};
  const std::vector<NativeFileMetadata> targets = {f("t", "zeta", 1, std::nullopt)};
  const auto copy = sources;
  const auto report = reconcile(sources, targets);
  EXPECT_EQ(report.unresolved_source_ids, (std::vector<std::string>{"a"}));
  EXPECT_EQ(sources, copy);
}

// Compares the reports field by field. discovered_at is left out of the tuple, so the two runs
// need not agree on it, and the index streamed on failure names the differing discrepancy.
void expect_same_reports(const ReconcileReport& fast, const ReconcileReport& literal) {
  ASSERT_EQ(fast.discrepancies.size(), literal.discrepancies.size());
  for (size_t i = 0; i < fast.discrepancies.size(); ++i) {
    const Discrepancy& a = fast.discrepancies[i];
    const Discrepancy& b = literal.discrepancies[i];
    EXPECT_EQ(
        std::tie(a.id, a.type, a.severity, a.source_file, a.target_file, a.description, a.layer),
        std::tie(b.id, b.type, b.severity, b.source_file, b.target_file, b.description, b.layer))
        << i;
  }
  EXPECT_EQ(fast.unresolved_source_ids, literal.unresolved_source_ids);
  EXPECT_EQ(fast.unresolved_target_ids, literal.unresolved_target_ids);
  EXPECT_EQ(fast.eliminated_count, literal.eliminated_count);
  EXPECT_EQ(fast.eliminated_percent, literal.eliminated_percent);
  EXPECT_EQ(fast.total_source_files, literal.total_source_files);
  EXPECT_EQ(fast.total_target_files, literal.total_target_files);
}

// Ids repeated within and across the lists, hashes shared within and across them, files without
// a hash and alike names: every way an id can sit in exact and unmatched groups at once. The
// large rounds run every pass on the pool.
std::vector<NativeFileMetadata> random_files(std::mt19937_64& rng, size_t count, size_t ids,
                                             size_t hashes, const char* id_prefix) {
  // Case and punctuation variants of one title, plus a non-ASCII name, exercise name-based
  // pairing.
  const char* const names[] = {"Board Minutes 2023.pdf", "board_minutes_2023.PDF", "Cap Table.xlsx",
                               "Cap Table (1).xlsx",     "Übersicht.docx",         "memo"};
  std::vector<NativeFileMetadata> files;
  for (size_t i = 0; i < count; ++i) {
    std::optional<std::string> hash;
    // rng() % 5 is nonzero for four of its five values, so about four in five files get a hash.
    if (rng() % 5) hash = "h" + std::to_string(rng() % hashes);
    // Ids come from a small range, so they repeat. The third field is unique per index, and sizes
    // fall in 1000..1199.
    files.push_back({id_prefix + std::to_string(rng() % ids), names[rng() % std::size(names)],
                     "p" + std::to_string(i), 1000 + rng() % 200, std::move(hash), std::nullopt});
  }
  return files;
}

TEST(Reconcile, EqualsTheLiteralPipelineOnRandomLists) {
  // The fixed seed makes every round reproducible, and SCOPED_TRACE names the failing round.
  std::mt19937_64 rng(20261216);
  for (int round = 0; round < 300; ++round) {
    // Only the last five rounds are large. The others use at most 29 files with few ids and
    // hashes, so collisions are frequent.
    const bool large = round >= 295;
    const size_t count = large ? 40'000 : rng() % 30;
    const size_t ids = large ? 6'000 : rng() % 12 + 1;
    const size_t hashes = large ? 30'000 : rng() % 20 + 1;
    // Shared id texts across the sides in half the rounds.
    const char* target_prefix = round % 2 ? "" : "t";
    const auto sources = random_files(rng, count, ids, hashes, "");
    // The target list gets 0 to 4 extra files, so the two sides differ in length.
    const auto targets = random_files(rng, count + rng() % 5, ids, hashes, target_prefix);
    const auto source_views = views_of(sources);
    const auto target_views = views_of(targets);
    SCOPED_TRACE(round);
    expect_same_reports(reconcile_files(source_views, target_views, nullptr),
                        testing::literal_reconcile(source_views, target_views));
    // Stops at the first failing round so that one mismatch does not flood the output.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace morv

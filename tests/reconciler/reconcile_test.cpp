#include "reconciler/reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morv {
namespace {

NativeFileMetadata f(std::string id, std::string name, uint64_t size,
                     std::optional<std::string> hash) {
  return {id, std::move(name), id, size, std::move(hash), std::nullopt};
}

ReconcileReport reconcile(const std::vector<NativeFileMetadata>& sources,
                          const std::vector<NativeFileMetadata>& targets) {
  return reconcile_files(views_of(sources), views_of(targets), nullptr);
}

std::vector<std::string> ids_of(const std::vector<Discrepancy>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.id);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(Reconcile, EmptyLists) {
  const auto report = reconcile({}, {});
  EXPECT_EQ(report.total_source_files + report.total_target_files, 0u);
  EXPECT_TRUE(report.discrepancies.empty());
  EXPECT_EQ(report.eliminated_percent, 0.0);
  EXPECT_EQ(report.engine, "cpu");
}

TEST(Reconcile, SameHashPairsBothSides) {
  const auto report = reconcile({f("s", "a", 1, "h")}, {f("t", "b", 99, "h")});
  EXPECT_TRUE(report.discrepancies.empty());
  EXPECT_EQ(report.eliminated_count, 2u);
  EXPECT_EQ(report.eliminated_percent, 100.0);
  EXPECT_TRUE(report.unresolved_source_ids.empty());
  EXPECT_TRUE(report.unresolved_target_ids.empty());
}

TEST(Reconcile, HashedSourcesWithoutHashedTargetsAreAllMissing) {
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
  EXPECT_GT(first.discovered_at, 1'600'000'000'000u);
  // Missing sources never become candidates, so the target stays unresolved.
  EXPECT_TRUE(report.unresolved_source_ids.empty());
  EXPECT_EQ(report.unresolved_target_ids, (std::vector<std::string>{"t"}));
  EXPECT_EQ(report.engine, "cpu");
}

TEST(Reconcile, DuplicatesNumberSourceSideFirst) {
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
  const auto report = reconcile({f("a", "A", 1, "h"), f("a", "A copy", 1, std::nullopt)},
                                {f("t", "T", 1, "other")});
  EXPECT_EQ(ids_of(report.discrepancies), (std::vector<std::string>{"L0-1", "L0-2"}));
  EXPECT_TRUE(report.unresolved_source_ids.empty());
}

TEST(Reconcile, IdsAreListedOnceAndInputsUntouched) {
  const std::vector<NativeFileMetadata> sources = {f("a", "alpha", 1, std::nullopt),
                                                   f("a", "alpha", 1, std::nullopt)};
  const std::vector<NativeFileMetadata> targets = {f("t", "zeta", 1, std::nullopt)};
  const auto copy = sources;
  const auto report = reconcile(sources, targets);
  EXPECT_EQ(report.unresolved_source_ids, (std::vector<std::string>{"a"}));
  EXPECT_EQ(sources, copy);
}

}  // namespace
}  // namespace morv

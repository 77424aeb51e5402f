/*
 * Checks the parts of the name-and-size pairing by table: trigrams, the size gate and bucket
 * spans. It then compares the fast pairing with the literal reference on hand-made, random,
 * all-alike and crowded lists. Names are lowercased, reduced to letters and numbers, and cut into
 * three-character windows. Results are compared as sorted sets of paired ids, and the block
 * variant must agree at every block size tried, down to one.
 */
#include "reconciler/name_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "literal_pairing.h"

namespace morv {
namespace {

using Texts = std::set<std::string>;

// Kept text shorter than three characters becomes one element, the empty text included. Repeated
// windows collapse because the result is a set, and windows count characters, not bytes.
TEST(NameTrigrams, KeptTextAndWindows) {
  struct Case {
    const char* name;
    Texts expected;
  } cases[] = {
      {"", {""}},
      {"!!! ---.", {""}},
      {"A-b", {"ab"}},
      {"abc", {"abc"}},
      {"Q3.pdf", {"q3p", "3pd", "pdf"}},
      {"aaaa", {"aaa"}},
      {"Café", {"caf", "afé"}},
      {"ΟΔΟΣ", {"οδο", "δος"}},           // final sigma at the end of a word
      {"ΣΑΣ ΣΑ", {"σας", "αςσ", "ςσα"}},  // only the word-final capital sigma becomes final
      {"Ⅻ²٣", {"ⅻ²٣"}},                   // letter, other and decimal numbers are kept
      {"日本語 文書", {"日本語", "本語文", "語文書"}},
  };
  for (const auto& c : cases) EXPECT_EQ(name_trigrams(c.name), c.expected) << c.name;
}

TEST(NameTrigrams, CaseAndPunctuationDoNotMatter) {
  EXPECT_EQ(name_trigrams("Q3 Financial Statements v2.pdf"),
            name_trigrams("q3_FINANCIAL_statements_V2.PDF"));
  EXPECT_EQ(trigram_keys("Q3 Financial Statements v2.pdf"),
            trigram_keys("q3_FINANCIAL_statements_V2.PDF"));
}

TEST(NameTrigrams, CompactKeysAgreeWithTexts) {
  // The compact keys must be as many as the texts for each name, and short texts of different
  // lengths must get different keys.
  for (const char* name : {"", "a", "ab", "abc", "abcabc", "Ünïcödé files ½", "ΟΔΟΣ"}) {
    EXPECT_EQ(trigram_keys(name).size(), name_trigrams(name).size()) << name;
  }
  EXPECT_NE(trigram_keys("ab"), trigram_keys("abc"));
  EXPECT_NE(trigram_keys(""), trigram_keys("a"));
}

// In these rows a gap of up to 5 % of the larger size passes: 100 and 95 pass in either order and
// 100 and 94 fail, while 1000 and 1053 differ by 53, which is over 5 % of 1053.
TEST(SizeGate, Table) {
  struct Case {
    uint64_t a, b;
    bool close;
  } cases[] = {{100, 95, true},
               {95, 100, true},
               {1000, 1050, true},
               {1000, 1053, false},
               {0, 0, true},
               {0, 1, false},
               {UINT64_MAX, UINT64_MAX, true},
               {100, 94, false}};
  for (const auto& c : cases) EXPECT_EQ(sizes_close(c.a, c.b), c.close) << c.a << " " << c.b;
}

// Bucket keys are size / 1000, as in the literal pairing: 1,000,000 spans keys 950 to 1050, 20,000
// spans 19 to 21, and 999, with key 0, still reaches key 1.
TEST(BucketSpan, Table) {
  struct Case {
    uint64_t size, lo, hi;
  } cases[] = {{1'000'000, 950, 1050},
               {0, 0, 0},
               {999, 0, 1},
               {20'000, 19, 21},
               {UINT64_MAX, 18446744073709551ull - 922337203685478ull,
                18446744073709551ull + 922337203685478ull}};
  for (const auto& c : cases) {
    const BucketSpan span = bucket_span(c.size);
    EXPECT_EQ(span.lo, c.lo) << c.size;
    EXPECT_EQ(span.hi, c.hi) << c.size;
  }
}

struct Lists {
  std::vector<NativeFileMetadata> sources, targets;
};

// The lists as the pairing sees them, for as long as the candidates are in use.
struct CandidateViews {
  // The views are built first, then candidate pointers into the view vectors; the vectors are
  // never resized afterwards, so the pointers stay valid while the object lives.
  explicit CandidateViews(const Lists& lists)
      : sources(views_of(lists.sources)), targets(views_of(lists.targets)) {
    for (const auto& f : sources) source_candidates.push_back(&f);
    for (const auto& f : targets) target_candidates.push_back(&f);
  }
  std::vector<FileView> sources, targets;
  Candidates source_candidates, target_candidates;
};

NativeFileMetadata file(std::string id, std::string name, uint64_t size) {
  // The path is set to the id, and hash and modifiedAt are left empty.
  return {id, std::move(name), id, size, std::nullopt, std::nullopt};
}

// Copying the unordered id sets into sorted owned strings makes results comparable.
std::set<std::string> sorted(const std::unordered_set<std::string_view>& ids) {
  return {ids.begin(), ids.end()};
}

// In the 17/20 row the sets hold 18 and 19 trigrams and share 17, so the union is 18 + 19 - 17 =
// 20 and the similarity is 0.85. In the out-of-span row, 1,051,000 has key 1051, outside
// 950..1050, although its size would pass the gate. In the tie row t2 has key 19 and t1 has key
// 20, so t2 is examined first.
TEST(PairByNameAndSize, Cases) {
  struct Case {
    const char* what;
    Lists lists;
    std::set<std::string> sources, targets;
  } cases[] = {
      {"same name modulo case and punctuation",
       {{file("s", "Board Minutes 2023.pdf", 1000)}, {file("t", "board_minutes_2023.PDF", 1040)}},
       {"s"},
       {"t"}},
      {"empty kept texts are alike", {{file("s", "---", 10)}, {file("t", "!!", 10)}}, {"s"}, {"t"}},
      {"two letters against three share nothing",
       {{file("s", "ab", 10)}, {file("t", "abc", 10)}},
       {},
       {}},
      {"exactly 17/20 qualifies",  // 18 and 19 trigrams, 17 shared
       {{file("s", "abcdefghijklmnopqrst", 10)}, {file("t", "abcdefghijklmnopqrsxy", 10)}},
       {"s"},
       {"t"}},
      {"sizes 5 % apart pass, just over fail",
       {{file("s1", "report", 1000), file("s2", "memo", 1000)},
        {file("t1", "report", 1050), file("t2", "memo", 1053)}},
       {"s1"},
       {"t1"}},
      {"a target outside the bucket span is never examined",
       {{file("s", "contract", 1'000'000)}, {file("t", "contract", 1'051'000)}},
       {},
       {}},
      {"equal similarity: the lower bucket key wins",
       {{file("s", "deck", 20'000)}, {file("t1", "deck", 20'900), file("t2", "deck", 19'500)}},
       {"s"},
       {"t2"}},
      {"one target, two sources: the first source takes it",
       {{file("s1", "plan", 500), file("s2", "plan", 500)}, {file("t", "plan", 500)}},
       {"s1"},
       {"t"}},
      {"a repeated source id is skipped once paired",
       {{file("s", "plan", 500), file("s", "plan", 500)},
        {file("t1", "plan", 500), file("t2", "plan", 500)}},
       {"s"},
       {"t1"}},
      {"a repeated target id is taken as a whole",
       {{file("s1", "plan", 500), file("s2", "plan", 500)},
        {file("t", "plan", 500), file("t", "plan", 500)}},
       {"s1"},
       {"t"}},
      {"sizes near the top of the range",
       {{file("s", "huge", UINT64_MAX - 5)}, {file("t", "huge", UINT64_MAX)}},
       {"s"},
       {"t"}},
      {"non-ASCII names window by characters",
       {{file("s", "Übersicht Geschäftsjahr.xlsx", 3000)},
        {file("t", "übersicht_geschäftsjahr.XLSX", 3100)}},
       {"s"},
       {"t"}},
  };
  for (const auto& c : cases) {
    const CandidateViews views(c.lists);
    // Each case is checked against both the fast pairing and the literal rules.
    const auto fast = pair_by_name_and_size(views.source_candidates, views.target_candidates);
    EXPECT_EQ(sorted(fast.source_ids), c.sources) << c.what;
    EXPECT_EQ(sorted(fast.target_ids), c.targets) << c.what;
    const auto literal =
        testing::literal_pair_by_name_and_size(views.source_candidates, views.target_candidates);
    EXPECT_EQ(sorted(literal.source_ids), c.sources) << c.what << " (literal)";
    EXPECT_EQ(sorted(literal.target_ids), c.targets) << c.what << " (literal)";
  }
}

TEST(PairByNameAndSize, EqualSimilarityWithinOneBucketTakesTheEarlierTarget) {
  // Each target has 9 trigrams and shares all 8 of the source's, so both score 8/9. Both have
  // bucket key 5, so the tie goes to t1, which is listed first.
  Lists lists{{file("s", "abcdefghij", 5000)},
              {file("t1", "abcdefghijk", 5100), file("t2", "xabcdefghij", 5050)}};
  const CandidateViews views(lists);
  const auto fast = pair_by_name_and_size(views.source_candidates, views.target_candidates);
  EXPECT_EQ(sorted(fast.target_ids), (std::set<std::string>{"t1"}));
}

// A repeated target id is taken whole, so a source may find every target it kept taken by one
// earlier pick of its block; it is then searched again.
TEST(PairByNameAndSize, ASourceWhoseKeptTargetsAreAllTakenIsSearchedAgain) {
  // Five targets share the id t and one is u; once s1 takes t, every copy of t is gone and s2 has
  // to find u.
  Lists lists{{file("s1", "plan alpha", 500), file("s2", "plan alpha", 500)}, {}};
  for (int i = 0; i < 5; ++i) lists.targets.push_back(file("t", "plan alpha", 500));
  lists.targets.push_back(file("u", "plan alpha", 500));
  const CandidateViews views(lists);
  // A block size of 2, and one large enough to hold everything.
  for (const size_t block : {size_t{2}, size_t{256}}) {
    const auto fast =
        pair_by_name_and_size_in_blocks(views.source_candidates, views.target_candidates, block);
    EXPECT_EQ(sorted(fast.source_ids), (std::set<std::string>{"s1", "s2"})) << block;
    EXPECT_EQ(sorted(fast.target_ids), (std::set<std::string>{"t", "u"})) << block;
  }
}

// Random lists built to hit the tie-breaks: few distinct name stems, small edits, sizes in a
// few clusters, repeated ids and names without letters.
Lists random_lists(std::mt19937_64& rng) {
  static const std::vector<std::string> stems = {"Q3 Financial Statements v2.pdf",
                                                 "Board Minutes",
                                                 "Übersicht Geschäftsjahr",
                                                 "ΟΔΟΣ ΧΑΡΤΗΣ",
                                                 "data room index",
                                                 "---",
                                                 "ab",
                                                 "abc",
                                                 "NDA_signed",
                                                 "Cap table FINAL final",
                                                 "日本語 文書",
                                                 "x"};
  // Each side gets 0 to 40 files, so empty lists occur.
  std::uniform_int_distribution<int> count(0, 40);
  // Each name is either unchanged, given an appended digit, shortened by one erased byte, given a
  // leading underscore, or has some ASCII letters uppercased.
  auto name = [&] {
    std::string n = stems[rng() % stems.size()];
    switch (rng() % 5) {
      case 0:
        break;
      case 1:
        n += std::to_string(rng() % 4);
        break;
      case 2:
        if (!n.empty()) n.erase(rng() % n.size(), 1);
        break;
      case 3:
        n.insert(0, "_");
        break;
      case 4:
        for (auto& c : n)
          if (c >= 'a' && c <= 'z' && rng() % 3 == 0) c -= 32;
        break;
    }
    return n;
  };
  static const uint64_t clusters[] = {0, 900, 1000, 20'000, 1'000'000, 50'000'000};
  auto size = [&] {
    const uint64_t base = clusters[rng() % std::size(clusters)];
    // Sizes lie up to about 10 % above a cluster base, plus up to 2, so zero sizes and pairs near
    // the gate both occur.
    return base + rng() % (base / 10 + 3);
  };
  auto id = [&](const char* side, size_t i) {
    // One id in eight is i / 2, which can repeat a neighbour's id.
    return std::string(side) + std::to_string(rng() % 8 == 0 ? i / 2 : i);
  };
  Lists lists;
  const int n_sources = count(rng), n_targets = count(rng);
  for (int i = 0; i < n_sources; ++i) lists.sources.push_back(file(id("s", i), name(), size()));
  for (int i = 0; i < n_targets; ++i) lists.targets.push_back(file(id("t", i), name(), size()));
  return lists;
}

TEST(PairByNameAndSize, SameResultAsTheLiteralRules) {
  std::mt19937_64 rng(20261216);
  size_t paired = 0;
  // The rounds are seeded, so each is reproducible; the first mismatch stops the test.
  for (int round = 0; round < 3000; ++round) {
    const Lists lists = random_lists(rng);
    const CandidateViews views(lists);
    const auto fast = pair_by_name_and_size(views.source_candidates, views.target_candidates);
    const auto literal =
        testing::literal_pair_by_name_and_size(views.source_candidates, views.target_candidates);
    ASSERT_EQ(sorted(fast.source_ids), sorted(literal.source_ids)) << "round " << round;
    ASSERT_EQ(sorted(fast.target_ids), sorted(literal.target_ids)) << "round " << round;
    paired += fast.source_ids.size();
  }
  EXPECT_GT(paired, 3000u);  // the generator must actually exercise pairing
}

// Names with one long stem and a 6-digit suffix, all of one size: every source is alike to
// every target, the case where holding every alike pair at once ran out of memory.
Lists alike_names(size_t files, bool same_suffixes, uint64_t seed) {
  // The stem is 100 random lowercase letters, so only the six-digit suffixes differ.
  std::mt19937_64 rng(seed);
  std::string stem;
  for (int i = 0; i < 100; ++i) stem += static_cast<char>('a' + rng() % 26);
  std::vector<std::string> suffixes(files);
  for (auto& suffix : suffixes) {
    // Eight bytes hold the six digits and the terminator.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(rng() % 1'000'000));
    suffix = digits;
  }
  Lists lists;
  for (size_t i = 0; i < files; ++i) {
    lists.sources.push_back(file("s" + std::to_string(i), stem + suffixes[i], 250'000));
  }
  // Targets either reuse the source suffixes shuffled or get fresh numbers from 100000 to 999999.
  if (same_suffixes) {
    std::shuffle(suffixes.begin(), suffixes.end(), rng);
  } else {
    for (auto& suffix : suffixes) suffix = std::to_string(100'000 + rng() % 900'000);
  }
  for (size_t i = 0; i < files; ++i) {
    lists.targets.push_back(file("t" + std::to_string(i), stem + suffixes[i], 250'000));
  }
  return lists;
}

TEST(PairByNameAndSize, AlikeNamesPairAsTheLiteralRules) {
  for (const bool same_suffixes : {true, false}) {
    const Lists lists = alike_names(400, same_suffixes, 20261216);
    const CandidateViews views(lists);
    const auto literal =
        testing::literal_pair_by_name_and_size(views.source_candidates, views.target_candidates);
    // The literal rules pair every source here, so the fast pairing must do the same at each block
    // size.
    EXPECT_EQ(literal.source_ids.size(), 400u);
    // Small block sizes, down to 1, force many blocks over the same alike targets.
    for (const size_t block : {size_t{256}, size_t{7}, size_t{1}}) {
      const auto fast =
          pair_by_name_and_size_in_blocks(views.source_candidates, views.target_candidates, block);
      EXPECT_EQ(sorted(fast.source_ids), sorted(literal.source_ids)) << same_suffixes << block;
      EXPECT_EQ(sorted(fast.target_ids), sorted(literal.target_ids)) << same_suffixes << block;
    }
  }
}

// Lists large enough that trigrams held by many targets become frequent and form classes: a
// few long stems with short edits and numbers, sizes in a few clusters, repeated ids.
Lists crowded_lists(std::mt19937_64& rng) {
  static const std::vector<std::string> stems = {"Shareholder Agreement Project Atlas signed copy",
                                                 "Quarterly Financial Statements Globex GmbH",
                                                 "Board Minutes",
                                                 "Übersicht Geschäftsjahr Konzernabschluss",
                                                 "ab",
                                                 "---"};
  auto name = [&] {
    std::string n = stems[rng() % stems.size()];
    switch (rng() % 4) {
      case 0:
        n += " " + std::to_string(rng() % 30);
        break;
      case 1:
        n += " v" + std::to_string(rng() % 3) + " " + std::to_string(rng() % 1000);
        break;
      case 2:
        if (!n.empty()) n.erase(rng() % n.size(), 1);
        break;
      case 3:
        break;
    }
    return n;
  };
  static const uint64_t clusters[] = {0, 1000, 20'000, 1'000'000};
  auto size = [&] {
    const uint64_t base = clusters[rng() % std::size(clusters)];
    // Sizes spread up to a twelfth of the base above it, plus up to 2.
    return base + rng() % (base / 12 + 3);
  };
  auto id = [&](const char* side, size_t i) {
    // One id in ten is i / 3, so up to three entries can share an id.
    return std::string(side) + std::to_string(rng() % 10 == 0 ? i / 3 : i);
  };
  Lists lists;
  // 50 to 349 sources and 70 to 469 targets per round.
  const size_t n_sources = 50 + rng() % 300, n_targets = 70 + rng() % 400;
  for (size_t i = 0; i < n_sources; ++i) lists.sources.push_back(file(id("s", i), name(), size()));
  for (size_t i = 0; i < n_targets; ++i) lists.targets.push_back(file(id("t", i), name(), size()));
  return lists;
}

TEST(PairByNameAndSize, CrowdedListsPairAsTheLiteralRules) {
  std::mt19937_64 rng(7);
  // Forty rounds, each compared at three block sizes.
  for (int round = 0; round < 40; ++round) {
    const Lists lists = crowded_lists(rng);
    const CandidateViews views(lists);
    const auto literal =
        testing::literal_pair_by_name_and_size(views.source_candidates, views.target_candidates);
    for (const size_t block : {size_t{256}, size_t{3}, size_t{1}}) {
      const auto fast =
          pair_by_name_and_size_in_blocks(views.source_candidates, views.target_candidates, block);
      ASSERT_EQ(sorted(fast.source_ids), sorted(literal.source_ids)) << round << " " << block;
      ASSERT_EQ(sorted(fast.target_ids), sorted(literal.target_ids)) << round << " " << block;
    }
  }
}

}  // namespace
}  // namespace morv

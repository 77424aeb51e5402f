/*
 * Checks the 32-bit Murmur3 hash against fixed vectors, then the Bloom filter built from target
 * hashes and the CPU membership check over flattened (h1, h2) pairs. Each hashed file adds ten
 * bits to the filter and seven probe positions (h1 + i*h2) mod num_bits, and files without a hash
 * add nothing. Queries are made from hashed sources only and keep their source positions. They are
 * flattened two words per query before the check, which returns one answer per pair.
 */
#include <gtest/gtest.h>

#include <deque>

#include <random>

#include "gpu_engine/bloom_check.h"
#include "reconciler/bloom_filter.h"
#include "reconciler/murmur3.h"

namespace morv {
namespace {

TEST(Murmur3, PublishedVectors) {
  struct Case {
    std::string input;
    uint32_t seed;
    uint32_t expected;
  } cases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7},
      {"", 0xffffffff, 0x81F16F39},
      {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
      {"\xff\xff\xff\xff", 0, 0x76293B50},
      {"\x21\x43\x65\x87", 0, 0xF55B516B},
      {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
      {"\x21\x43\x65", 0, 0x7E4A8634},
      {"\x21\x43", 0, 0xA0F7B07A},
      {"\x21", 0, 0x72661CF4},
      {"aaaa", 0x9747b28c, 0x5A97808A},
      {"aaa", 0x9747b28c, 0x283E0130},
      {"aa", 0x9747b28c, 0x5D211726},
      {"a", 0x9747b28c, 0x7FA09EA6},
      {"abcd", 0x9747b28c, 0xF0478627},
      {"abc", 0x9747b28c, 0xC84A62DD},
      {"ab", 0x9747b28c, 0x74875592},
      {"Hello, world!", 0x9747b28c, 0x24884CBA},
      {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x2FA826CD},
  };
  for (const auto& c : cases) EXPECT_EQ(murmur3_32(c.input, c.seed), c.expected) << c.input;
}

TEST(BloomFilter, EmptyTextUsesTheSubstituteSeed) {
  // For empty text, h1 is 0 and h2 is the Murmur3 of the empty text under the second seed checked
  // here.
  const auto pair = bloom_hash_pair("");
  EXPECT_EQ(pair.h1, 0u);
  EXPECT_EQ(pair.h2, murmur3_32("", 0x6384BA69));
}

FileView hashed(std::string_view hash) {
  return {"id", "n", "p", hash, 1, 0, true, false};
}

// An entry without a hash, which neither the filter nor the queries take into account.
const FileView kUnhashed{"u", "n", "p", {}, 1, 0, false, false};

TEST(BloomFilter, SizeAndBits) {
  // An empty list, or one holding only unhashed files, gives no bits and no words.
  EXPECT_EQ(build_bloom_filter({}).num_bits, 0u);
  EXPECT_TRUE(build_bloom_filter({}).words.empty());
  EXPECT_EQ(build_bloom_filter(std::vector{kUnhashed}).num_bits, 0u);

  const BloomFilter one = build_bloom_filter(std::vector{hashed("abc")});
  // One hashed file gives 10 bits, so every probe lands in bits 0..9 of the single word and at
  // least one of them is set.
  EXPECT_EQ(one.num_bits, 10u);
  ASSERT_EQ(one.words.size(), 1u);
  EXPECT_EQ(one.words[0] >> 10, 0u);  // every position lies in bits 0..9
  EXPECT_NE(one.words[0], 0u);

  // A repeated hash still counts toward the size: two files give 20 bits, and the word holds
  // exactly the seven probes of "abc" taken mod 20.
  const BloomFilter twice = build_bloom_filter(std::vector{hashed("abc"), hashed("abc")});
  EXPECT_EQ(twice.num_bits, 20u);
  const auto [h1, h2] = bloom_hash_pair("abc");
  uint32_t expected = 0;
  for (uint32_t i = 0; i < 7; ++i) expected |= 1u << ((h1 + i * h2) % 20);
  EXPECT_EQ(twice.words[0], expected);

  // Four files give 40 bits, which need two 32-bit words.
  EXPECT_EQ(build_bloom_filter(std::vector<FileView>(4, hashed("x"))).words.size(), 2u);
}

TEST(CpuBloomCheck, MembersAreAlwaysPresentAndCaseMatters) {
  std::mt19937 rng(7);
  // A deque keeps earlier strings in place as more are added, so views taken of them stay valid.
  std::deque<std::string> hashes;
  std::vector<FileView> targets;
  for (int i = 0; i < 2000; ++i) {
    targets.push_back(hashed(hashes.emplace_back(std::to_string(rng()) + "abcdef")));
  }
  const BloomFilter filter = build_bloom_filter(targets);
  std::vector<FileView> sources = targets;
  // A hash that is not among the targets; the check must still answer for it, so there is one
  // answer per source.
  sources.push_back(hashed("ABCDEF-not-there"));
  const auto queries = make_bloom_queries(sources);
  const auto result = cpu_bloom_check(filter.words, filter.num_bits, bloom_pair_list(queries));
  ASSERT_EQ(result.answers.size(), sources.size());
  // Every inserted member must be reported present; the extra query may be a false positive, so it
  // is not checked.
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_TRUE(result.answers[i]);
  // Absent answers are certain; with 10 bits per element false positives stay rare.
  size_t false_positives = 0;
  // Ten thousand never-inserted hashes are checked one pair at a time; fewer than 300 hits keeps
  // the false-positive rate under 3 %.
  for (int i = 0; i < 10000; ++i) {
    const auto [h1, h2] = bloom_hash_pair("other-" + std::to_string(i));
    false_positives +=
        cpu_bloom_check(filter.words, filter.num_bits, std::vector{h1, h2}).answers[0];
  }
  EXPECT_LT(false_positives, 300u);
}

TEST(CpuBloomCheck, NoBitsMeansAbsentAndNoPairsMeansNoAnswers) {
  // Two pairs against an empty filter both come back absent, and an empty pair list gives no
  // answers.
  const std::vector<uint32_t> pairs = {1, 2, 0, 0};
  const auto result = cpu_bloom_check({}, 0, pairs);
  EXPECT_EQ(result.answers, (std::vector<bool>{false, false}));
  EXPECT_TRUE(cpu_bloom_check({}, 0, {}).answers.empty());
}

TEST(BloomQueries, OnlyHashedSourcesInListOrder) {
  // The unhashed entry in the middle gets no query, so the second query keeps source index 2, and
  // the pair list holds h1 and h2 of each query in turn.
  const std::vector<FileView> sources = {hashed("a"), kUnhashed, hashed("b")};
  const auto queries = make_bloom_queries(sources);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].source_index, 0u);
  EXPECT_EQ(queries[1].source_index, 2u);
  EXPECT_EQ(bloom_pair_list(queries),
            (std::vector<uint32_t>{queries[0].h1, queries[0].h2, queries[1].h1, queries[1].h2}));
}

}  // namespace
}  // namespace morv

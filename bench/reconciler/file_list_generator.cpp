/*
 * Builds the JSON argument text for native_reconcile from a seeded std::mt19937_64, so one seed
 * always yields the same text: every random choice draws from that one generator in a fixed order.
 * Each generator first fills vectors of File records for both sides. write_files then serializes
 * each side into a bracketed array through serialize_file_metadata. The caller receives
 * {"sourceFiles":[...],"targetFiles":[...]}. generate_reconcile_args mixes identical, missing,
 * renamed, duplicated and unhashed files. generate_alike_args gives every file one shared stem,
 * one size and no hash.
 */
#include "file_list_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "reconciler/file_metadata.h"

namespace morv::bench {

namespace {

const char* const kFolders[] = {"01 Corporate", "02 Finance", "03 Legal",      "04 Tax",
                                "05 HR",        "06 IP",      "07 Commercial", "08 Real Estate"};
const char* const kTopics[] = {"Financial Statements",
                               "Board Minutes",
                               "Shareholder Agreement",
                               "Cap Table",
                               "Employment Contract",
                               "Lease Agreement",
                               "Tax Return",
                               "Audit Report",
                               "Customer Contract",
                               "Supplier Agreement",
                               "Patent Filing",
                               "Insurance Policy",
                               "Übersicht Geschäftsjahr",
                               "Contrato de Arrendamiento São Paulo",
                               "財務諸表 第3四半期",
                               "Отчёт о прибылях",
                               "Procès-verbal du conseil",
                               "Due Diligence Checklist"};
const char* const kExtensions[] = {"pdf", "docx", "xlsx", "pptx", "msg", "csv"};

// One record before serialization; an empty hash is written as an absent hash.
struct File {
  std::string id, name;
  uint64_t size = 0;
  std::string hash;  // empty: no hash
  uint64_t modified_at = 0;
};

// Four draws of 16 hex digits each, taken from the low nibble upward, fill the 64 characters.
std::string random_hash(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hash(64, '0');
  for (size_t i = 0; i < 64; i += 16) {
    uint64_t bits = rng();
    for (size_t j = 0; j < 16; ++j, bits >>= 4) hash[i + j] = kHex[bits & 15];
  }
  return hash;
}

// Sizes cluster around typical document sizes between 1 KB and 50 MB.
uint64_t random_size(std::mt19937_64& rng) {
  // Picks one of six centres and scales it by exp of a normal draw, giving a log-normal spread.
  // For example, 120e3 · exp(0.35) ≈ 170 KB. The clamp keeps every size within 1 KB–50 MB.
  static const double kClusters[] = {2e3, 15e3, 120e3, 800e3, 4e6, 30e6};
  std::normal_distribution<double> spread(0.0, 0.35);
  const double size = kClusters[rng() % std::size(kClusters)] * std::exp(spread(rng));
  return static_cast<uint64_t>(std::clamp(size, 1e3, 50e6));
}

// A rename that keeps the name recognisable: case, separators or a revision mark.
std::string renamed(std::string name, std::mt19937_64& rng) {
  // Case 0 turns spaces into underscores, and case 1 upper-cases ASCII letters only, leaving UTF-8
  // bytes of other scripts untouched. The default inserts " (1)" before the last dot, which every
  // generated name has because of its extension.
  switch (rng() % 3) {
    case 0:
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    case 1:
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      return name;
    default:
      return name.insert(name.rfind('.'), " (1)");
  }
}

void write_files(const std::vector<File>& files, std::string& out) {
  out += '[';
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    if (i) out += ',';
    // f.id fills both the first and the third field.
    serialize_file_metadata({f.id, f.name, f.id, f.size,
                             f.hash.empty() ? std::nullopt : std::optional(f.hash), f.modified_at},
                            out);
  }
  out += ']';
}

}  // namespace

std::string generate_reconcile_args(size_t files_per_side, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<File> sources, targets;
  sources.reserve(files_per_side);
  // Headroom above files_per_side covers the roughly 1% of targets that are duplicated.
  targets.reserve(files_per_side + files_per_side / 50);
  for (size_t i = 0; i < files_per_side; ++i) {
    File f;
    // Names look like "Q3 Tax Return v2.pdf".
    f.name = std::string("Q") + std::to_string(1 + rng() % 4) + " " +
             kTopics[rng() % std::size(kTopics)] + " v" + std::to_string(1 + rng() % 5) + "." +
             kExtensions[rng() % std::size(kExtensions)];
    if (rng() % 100 < 60) {  // many data rooms number their documents
      // 60% of names get " - NNNNNN" before the extension, with the number in 10000–909999.
      f.name.insert(f.name.rfind('.'), " - " + std::to_string(10000 + rng() % 900000));
    }
    // The index i in the path keeps every id unique even when names repeat.
    f.id = std::string("/vdr/Project Atlas/") + kFolders[rng() % std::size(kFolders)] + "/" +
           std::to_string(i) + " " + f.name;
    f.size = random_size(rng);
    f.hash = rng() % 100 < 4 ? std::string() : random_hash(rng);
    f.modified_at = 1'600'000'000'000 + rng() % 200'000'000'000;
    sources.push_back(f);

    // A roll below 2 (2%) leaves the file out of the target side. A roll of 2–4 (3%) renames the
    // file, grows its size by 1% (for example 1000 → 1010) and gives it a new hash. Every other
    // roll copies the file unchanged under a target path.
    const unsigned roll = rng() % 100;
    if (roll < 2) continue;  // missing from the target
    File t = f;
    t.id = "/records/" + std::to_string(i) + "/" + f.name;
    if (roll < 5) {  // renamed, with a small change of content
      t.name = renamed(f.name, rng);
      t.size = f.size + f.size / 100;
      t.hash = random_hash(rng);
    }
    // Independently of the roll, 3% of targets lose their hash.
    if (rng() % 100 < 3) t.hash.clear();
    targets.push_back(t);
    // The duplicate keeps the name, size and hash and differs only by the " copy" id suffix.
    if (rng() % 100 < 1) {  // duplicate on the target side
      t.id += " copy";
      targets.push_back(t);
    }
  }
  std::string args;
  args.reserve(files_per_side * 560);
  args += "{\"sourceFiles\":";
  write_files(sources, args);
  args += ",\"targetFiles\":";
  write_files(targets, args);
  args += '}';
  return args;
}

std::string generate_alike_args(size_t files_per_side, uint64_t seed, bool same_suffixes) {
  std::mt19937_64 rng(seed);
  std::string stem;
  // A 100-letter lowercase stem shared by every file on both sides.
  for (int i = 0; i < 100; ++i) stem += static_cast<char>('a' + rng() % 26);
  auto suffixes = [&] {
    std::vector<uint32_t> numbers(files_per_side);
    for (auto& n : numbers) n = static_cast<uint32_t>(rng() % 1'000'000);
    return numbers;
  };
  const std::vector<uint32_t> source_suffixes = suffixes();
  std::vector<uint32_t> target_suffixes = source_suffixes;
  // Shuffling keeps exactly the sources' suffixes in a new order; otherwise fresh draws are made.
  // Either way, suffixes can repeat within a side because they are drawn with replacement from
  // 0–999,999.
  if (same_suffixes) {
    std::shuffle(target_suffixes.begin(), target_suffixes.end(), rng);
  } else {
    target_suffixes = suffixes();
  }
  auto files = [&](const std::vector<uint32_t>& numbers, const char* folder) {
    std::vector<File> out;
    char digits[8];
    for (uint32_t n : numbers) {
      // %06u zero-pads, so 42 becomes "000042". Since n is below 1,000,000, six digits plus the
      // terminator fit in 8 bytes.
      std::snprintf(digits, sizeof digits, "%06u", n);
      File f;
      f.name = stem + digits;
      f.id = std::string(folder) + std::to_string(out.size()) + "/" + f.name;
      // Every file has size 250,000, no hash and modified_at 0.
      f.size = 250'000;
      out.push_back(std::move(f));
    }
    return out;
  };
  std::string args;
  args += "{\"sourceFiles\":";
  write_files(files(source_suffixes, "/vdr/Project Atlas/"), args);
  args += ",\"targetFiles\":";
  write_files(files(target_suffixes, "/records/"), args);
  args += '}';
  return args;
}

}  // namespace morv::bench

// native_reconcile end to end (JSON text in, JSON text out) on generated lists; with
// --pairing, the name-and-size pairing against the literal rule-by-rule reference.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <unordered_set>

#include "file_list_generator.h"
#include "lib/invoke.h"
#include "literal_pairing.h"
#include "reconciler/file_list_scan.h"
#include "reconciler/name_pairing.h"

namespace {

struct DroppedEvents : morv::EventSink {
  bool emit(std::string_view, std::string_view) override { return true; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

long current_rss_kib() {
  return status_kib("VmRSS:");
}

// The generator's own peak is higher than the call's: the peak is reset before the call.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

long peak_rss_kib() {
  return status_kib("VmHWM:");
}

int end_to_end(size_t files, const std::string& args, const char* label) {
  malloc_trim(0);  // hand back what the generator left, so the figure is the call's own
  const long rss_before = current_rss_kib();
  reset_peak_rss();
  DroppedEvents events;
  const auto start = std::chrono::steady_clock::now();
  auto outcome =
      morv::invoke_handler("native_reconcile", {morv::InvokeArgs::Kind::json, args, true}, events);
  const double elapsed = seconds_since(start);
  if (!outcome || !outcome->ok) {
    std::fprintf(stderr, "reconcile failed: %s\n", outcome ? outcome->text.c_str() : "?");
    return 1;
  }
  const double input_mib = static_cast<double>(args.size()) / (1 << 20);
  std::printf(
      "%s files/side=%zu input=%.1f MiB output=%.1f MiB time=%.3f s peak_rss=%.1f MiB "
      "(%.2fx input; %.1f MiB before the call)\n",
      label, files, input_mib, static_cast<double>(outcome->text.size()) / (1 << 20), elapsed,
      peak_rss_kib() / 1024.0, peak_rss_kib() / 1024.0 / input_mib, rss_before / 1024.0);
  return 0;
}

// Candidates as the pipeline makes them, less Bloom false positives (too rare to matter here):
// files without a hash, and files whose hash the other side lacks.
morv::Candidates candidates_of(std::span<const morv::FileView> files,
                               std::span<const morv::FileView> other,
                               bool keep_hash_absent_from_other) {
  std::unordered_set<std::string_view> other_hashes;
  for (const auto& f : other) {
    if (f.has_hash) other_hashes.insert(f.hash);
  }
  morv::Candidates out;
  for (const auto& f : files) {
    if (!f.has_hash || (keep_hash_absent_from_other && !other_hashes.contains(f.hash))) {
      out.push_back(&f);
    }
  }
  return out;
}

// The fast pairing and the literal reference on the same candidates, each timed.
struct PairingRace {
  size_t paired = 0;
  double fast_s = 0;
  double literal_s = 0;
  bool same = false;
};

PairingRace race_pairings(const morv::Candidates& sources, const morv::Candidates& targets) {
  auto start = std::chrono::steady_clock::now();
  const auto fast = morv::pair_by_name_and_size(sources, targets);
  const double fast_s = seconds_since(start);
  start = std::chrono::steady_clock::now();
  const auto literal = morv::testing::literal_pair_by_name_and_size(sources, targets);
  const double literal_s = seconds_since(start);
  return {fast.source_ids.size(), fast_s, literal_s,
          fast.source_ids == literal.source_ids && fast.target_ids == literal.target_ids};
}

// Every file named alike and sized 1-20 KB: all of them fall into a handful of buckets, the case
// a bucket-by-bucket scan handles worst.
int pairing_worst_case(size_t files) {
  std::mt19937_64 rng(7);
  std::vector<morv::NativeFileMetadata> sources, targets;
  for (size_t i = 0; i < files; ++i) {
    sources.push_back({"s" + std::to_string(i), "report.pdf", "", 1000 + rng() % 19000, {}, {}});
    targets.push_back({"t" + std::to_string(i), "Report.PDF", "", 1000 + rng() % 19000, {}, {}});
  }
  const std::vector<morv::FileView> source_views = morv::views_of(sources);
  const std::vector<morv::FileView> target_views = morv::views_of(targets);
  morv::Candidates source_candidates, target_candidates;
  for (const auto& f : source_views) source_candidates.push_back(&f);
  for (const auto& f : target_views) target_candidates.push_back(&f);
  const PairingRace race = race_pairings(source_candidates, target_candidates);
  std::printf(
      "worst case files/side=%zu paired=%zu fast=%.3f s literal=%.3f s ratio=%.1fx same=%s\n",
      files, race.paired, race.fast_s, race.literal_s, race.literal_s / race.fast_s,
      race.same ? "yes" : "NO");
  return race.same ? 0 : 1;
}

int pairing(size_t files, const std::string& args, bool with_literal = true) {
  const auto lists = morv::scan_file_lists(args, "sourceFiles", "targetFiles");
  if (!lists) {
    std::fprintf(stderr, "the generated lists did not read\n");
    return 1;
  }
  const auto source_candidates = candidates_of(lists->sources, lists->targets, false);
  const auto target_candidates = candidates_of(lists->targets, lists->sources, true);

  if (!with_literal) {
    const auto start = std::chrono::steady_clock::now();
    const auto fast = morv::pair_by_name_and_size(source_candidates, target_candidates);
    std::printf("files/side=%zu candidates=%zu+%zu paired=%zu pairing: fast=%.3f s\n", files,
                source_candidates.size(), target_candidates.size(), fast.source_ids.size(),
                seconds_since(start));
    return 0;
  }
  const PairingRace race = race_pairings(source_candidates, target_candidates);
  std::printf(
      "files/side=%zu candidates=%zu+%zu paired=%zu pairing: fast=%.3f s literal=%.3f s "
      "ratio=%.1fx same=%s\n",
      files, source_candidates.size(), target_candidates.size(), race.paired, race.fast_s,
      race.literal_s, race.literal_s / race.fast_s, race.same ? "yes" : "NO");
  return race.same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: %s FILES_PER_SIDE [--pairing | --pairing-worst | --warm | --alike |\n"
        "  --alike-twins | --alike-pairing | --alike-pairing-twins | --alike-pairing-fast |\n"
        "  --driver-line]\n",
        argv[0]);
    return 2;
  }
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "--pairing-worst") return pairing_worst_case(std::stoul(argv[1]));
  if (mode == "--warm") {
    // Keep freed memory in the process, so the second call reuses pages the first one touched
    // and shows the cost of the work itself rather than of fresh pages from the system.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  }
  const size_t files = std::stoul(argv[1]);
  // One stem, 6-digit suffixes: every source alike to every target.
  const bool alike = mode.starts_with("--alike");
  std::string args =
      alike ? morv::bench::generate_alike_args(files, 20261216, mode.ends_with("-twins"))
            : morv::bench::generate_reconcile_args(files, 20261216);
  args.reserve(args.size() + morv::InvokeArgs::kPadding);
  if (mode == "--driver-line") {
    // One line for build/morv-invoke, to time how the driver reads a large call.
    std::fputs("{\"cmd\":\"native_reconcile\",\"args\":", stdout);
    std::fwrite(args.data(), 1, args.size(), stdout);
    std::fputs("}\n", stdout);
    return 0;
  }
  if (mode == "--pairing") return pairing(files, args);
  if (mode == "--alike-pairing" || mode == "--alike-pairing-twins") return pairing(files, args);
  if (mode == "--alike-pairing-fast") return pairing(files, args, false);
  if (int failed = end_to_end(files, args, "cold")) return failed;
  return mode == "--warm" ? end_to_end(files, args, "warm") : 0;
}

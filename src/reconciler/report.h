// The findings and the whole result of one reconciliation, with their JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reconciler/file_metadata.h"

namespace morv {

struct Discrepancy {
  std::string id;        // "L0-{}" or "L1-{}"
  std::string type;      // "MISSING" or "DUPLICATE"
  std::string severity;  // "CRITICAL" or "HIGH"
  std::optional<NativeFileMetadata> source_file;
  std::optional<NativeFileMetadata> target_file;
  std::string description;
  uint64_t discovered_at = 0;  // ms since 1970-01-01 UTC
  uint32_t layer = 0;          // 0 missing, 1 duplicate
};

struct ReconcileReport {
  uint64_t total_source_files = 0;
  uint64_t total_target_files = 0;
  uint64_t eliminated_count = 0;
  double eliminated_percent = 0.0;
  std::vector<Discrepancy> discrepancies;
  std::vector<std::string> unresolved_source_ids;
  std::vector<std::string> unresolved_target_ids;
  uint64_t duration_ms = 0;
  std::string engine;  // "gpu" or "cpu"
};

// count / total * 100 in that order; 0 for no files.
double eliminated_percent(uint64_t eliminated, uint64_t total);

void serialize_u64_field(std::string_view key, uint64_t value, std::string& out);
void serialize_id_list(std::string_view key, const std::vector<std::string>& ids, std::string& out);
void serialize_engine(std::string_view engine, std::string& out);

// The report as one compact JSON object, members in declaration order.
void serialize_report(const ReconcileReport& report, std::string& out);

}  // namespace morv

#include "reconciler/report.h"

#include "lib/json_write.h"

namespace morv {

void serialize_u64_field(std::string_view key, uint64_t value, std::string& out) {
  json::append_u64_member(out, key, value);
}

namespace {

void serialize_discrepancy(const Discrepancy& d, std::string& out) {
  out += '{';
  json::append_string_member(out, "id", d.id);
  out += ',';
  json::append_string_member(out, "type", d.type);
  out += ',';
  json::append_string_member(out, "severity", d.severity);
  out += ',';
  serialize_optional_file("sourceFile", d.source_file ? &*d.source_file : nullptr, out);
  out += ',';
  serialize_optional_file("targetFile", d.target_file ? &*d.target_file : nullptr, out);
  out += ',';
  json::append_string_member(out, "description", d.description);
  out += ',';
  serialize_u64_field("discoveredAt", d.discovered_at, out);
  out += ',';
  serialize_u64_field("layer", d.layer, out);
  out += '}';
}

}  // namespace

void serialize_discrepancies(const std::vector<Discrepancy>& list, std::string& out) {
  json::append_key(out, "discrepancies");
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    serialize_discrepancy(list[i], out);
  }
  out += ']';
}

void serialize_id_list(std::string_view key, const std::vector<std::string>& ids,
                       std::string& out) {
  json::append_key(out, key);
  out += '[';
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    json::append_string(out, ids[i]);
  }
  out += ']';
}

void serialize_engine(std::string_view engine, std::string& out) {
  json::append_string_member(out, "engine", engine);
}

void serialize_report(const ReconcileReport& report, std::string& out) {
  out += '{';
  serialize_u64_field("totalSourceFiles", report.total_source_files, out);
  out += ',';
  serialize_u64_field("totalTargetFiles", report.total_target_files, out);
  out += ',';
  serialize_u64_field("eliminatedCount", report.eliminated_count, out);
  out += ",\"eliminatedPercent\":";
  json::append_f64(out, report.eliminated_percent);
  out += ',';
  serialize_discrepancies(report.discrepancies, out);
  out += ',';
  serialize_id_list("unresolvedSourceIds", report.unresolved_source_ids, out);
  out += ',';
  serialize_id_list("unresolvedTargetIds", report.unresolved_target_ids, out);
  out += ',';
  serialize_u64_field("durationMs", report.duration_ms, out);
  out += ',';
  serialize_engine(report.engine, out);
  out += '}';
}

}  // namespace morv

/*
 * Routes a command name from the shell to its body and turns whatever happens into an answer.
 * invoke_handler wraps dispatch, which picks a command by the length of its name and then compares
 * the full name. Commands with arguments build an Arguments object that parses the JSON payload
 * once and finds each key by a linear scan. native_reconcile first tries an in-place reader of the
 * two file lists, falls back to the general decoder, and emits a start and a completion progress
 * event around the reconciliation. An unknown name yields nullopt; an escaping exception becomes
 * an error outcome.
 */
#include "lib/invoke.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "lib/file_commands.h"
#include "lib/gpu_engine_slot.h"
#include "reconciler/file_list_scan.h"
#include "reconciler/reconcile.h"
#include "support/json_read.h"
#include "support/json_write.h"
#include "support/log.h"

namespace morv {

namespace {

// Both progress payloads of a reconciliation are emitted under this one event name.
constexpr std::string_view kProgressEvent = "morv://reconcile-progress";

// Padded input is parsed in place with a capacity kPadding bytes past its end, which is only valid
// when that padding reaches what simdjson requires.
static_assert(InvokeArgs::kPadding >= simdjson::SIMDJSON_PADDING);

// The arguments of one call, read key by key in declaration order as the body asks for them.
class Arguments {
 public:
  // A payload of any other kind is left unparsed. Parse and well-formedness errors are stored
  // rather than thrown, and each later decode reports them against the key it was asked for.
  Arguments(std::string_view command, InvokeArgs args) : command_(command), args_(args) {
    if (args.kind != InvokeArgs::Kind::json) return;
    if (args.padded) {
      parse_error_ =
          parser_
              .iterate(args.data.data(), args.data.size(), args.data.size() + InvokeArgs::kPadding)
              .get(document_);
    } else {
      // Unpadded text is copied into a padded buffer, which the document then reads from.
      copy_ = simdjson::padded_string(args.data);
      parse_error_ = parser_.iterate(copy_).get(document_);
    }
    // The lookups below read only what they look for: the rest is checked here, once.
    const std::string_view text = args.padded ? args.data : std::string_view(copy_);
    // Runs only when iteration started cleanly; its error, if any, replaces SUCCESS.
    if (!parse_error_) parse_error_ = json::check_well_formed(document_, text);
  }

  // Decodes `key` with `read` (a json::read_* style function); on failure returns the error.
  template <typename T, typename Read>
  std::optional<std::string> decode(std::string_view key, T& out, Read read) {
    if (args_.kind == InvokeArgs::Kind::bytes) {
      return fail(key, fmt::format("command {} expected a value for key {} but the IPC call used "
                                   "a bytes payload",
                                   command_, key));
    }
    if (parse_error_) return fail(key, json::malformed(parse_error_));
    // A plain scan from the start for each key: the parser's own unordered lookup assumes
    // well-formed text and must not meet what a page may send.
    document_.rewind();
    simdjson::ondemand::object members;
    auto error = document_.get_object().get(members);
    // A root that is not an object, such as [] or 5, reports the key as missing rather than
    // malformed.
    if (error == simdjson::INCORRECT_TYPE) return missing(key);
    if (error) return fail(key, json::malformed(error));
    std::optional<json::Value> found;
    // The first member with a matching name wins and later duplicates are not looked at; a key
    // that fails to unescape ends the search with an error even before the wanted member.
    for (auto member : members) {
      std::string_view name;
      if ((error = member.unescaped_key().get(name))) return fail(key, json::malformed(error));
      if (name == key) {
        if ((error = member.value().get(found.emplace()))) return fail(key, json::malformed(error));
        break;
      }
    }
    if (!found) return missing(key);
    json::Value& value = *found;
    // A reason from the reader is wrapped with the key and the command name.
    if (auto reason = read(value, out)) return fail(key, *reason);
    return std::nullopt;
  }

 private:
  std::string missing(std::string_view key) const {
    // For hash_file without a path this gives "invalid args `path` for command `hash_file`:
    // command hash_file missing required key path".
    return fail(key, fmt::format("command {} missing required key {}", command_, key));
  }

  std::string fail(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
  }

  std::string_view command_;
  InvokeArgs args_;
  // Declared before parser_ and document_, so it is built first and destroyed after the document
  // that reads from it.
  simdjson::padded_string copy_;
  simdjson::ondemand::parser parser_;
  simdjson::ondemand::document document_;
  simdjson::error_code parse_error_ = simdjson::SUCCESS;
};

json::ReadError read_path(json::Value& v, std::string& out) {
  return json::read_string(v, out);
}
json::ReadError read_flag(json::Value& v, bool& out) {
  return json::read_bool(v, out);
}
json::ReadError read_offset(json::Value& v, uint64_t& out) {
  // read_offset and read_length both read an unsigned 64-bit value; only the type label passed to
  // read_u64 differs.
  return json::read_u64(v, out, "u64");
}
json::ReadError read_length(json::Value& v, uint64_t& out) {
  return json::read_u64(v, out, "usize");
}
json::ReadError read_files(json::Value& v, std::vector<NativeFileMetadata>& out) {
  // The variant holds either an error text, which becomes the read error, or the decoded list.
  auto list = deserialize_file_metadata_list(v);
  if (auto* reason = std::get_if<std::string>(&list)) return std::move(*reason);
  out = std::move(std::get<std::vector<NativeFileMetadata>>(list));
  return std::nullopt;
}

// Keys are written in alphabetical order, as in the completion payload; 5 files give
// {"filesProcessed":0,"phase":"L0_BLOOM","totalFiles":5}.
std::string start_progress(uint64_t total_files) {
  std::string payload = "{";
  json::append_u64_member(payload, "filesProcessed", 0);
  payload += ",\"phase\":\"L0_BLOOM\",";
  json::append_u64_member(payload, "totalFiles", total_files);
  payload += '}';
  return payload;
}

std::string completion_progress(const ReconcileReport& report) {
  // Both sides are counted, and at completion filesProcessed equals totalFiles: 3 source and 4
  // target files give 7 for both.
  const uint64_t files = report.total_source_files + report.total_target_files;
  std::string payload = "{";
  json::append_u64_member(payload, "discrepancies", report.discrepancies.size());
  payload += ',';
  json::append_u64_member(payload, "durationMs", report.duration_ms);
  payload += ',';
  json::append_u64_member(payload, "eliminated", report.eliminated_count);
  payload += ',';
  json::append_string_member(payload, "engine", report.engine);
  payload += ',';
  json::append_u64_member(payload, "filesProcessed", files);
  payload += ",\"phase\":\"COMPLETE\",";
  json::append_u64_member(payload, "totalFiles", files);
  payload += '}';
  return payload;
}

InvokeOutcome reconcile_and_report(std::span<const FileView> sources,
                                   std::span<const FileView> targets, EventSink& events) {
  log(LogLevel::info, kLogTarget, "[MORV] native_reconcile: {} source, {} target files",
      sources.size(), targets.size());
  // Sent before the engine is forced, so a first call that creates the engine does so between the
  // two events.
  events.emit(kProgressEvent, start_progress(sources.size() + targets.size()));
  // nullptr when the process has no engine; reconcile_files receives it as is.
  const GpuEngine* engine = force_gpu_engine();
  ReconcileReport report = reconcile_files(sources, targets, engine);
  events.emit(kProgressEvent, completion_progress(report));
  std::string result;
  serialize_report(report, result);
  return InvokeOutcome::result(std::move(result));
}

InvokeOutcome native_reconcile(InvokeArgs args, EventSink& events) {
  // Plain well-formed lists are read in place; anything else goes through the general reader,
  // which words the errors.
  if (args.kind == InvokeArgs::Kind::json) {
    if (auto lists = scan_file_lists(args.data, "sourceFiles", "targetFiles")) {
      return reconcile_and_report(lists->sources, lists->targets, events);
    }
  }
  std::vector<NativeFileMetadata> sources, targets;
  {
    // The parsed document is released before the reconciliation starts.
    Arguments arguments("native_reconcile", args);
    if (auto error = arguments.decode("sourceFiles", sources, read_files)) {
      return InvokeOutcome::error(std::move(*error));
    }
    if (auto error = arguments.decode("targetFiles", targets, read_files)) {
      return InvokeOutcome::error(std::move(*error));
    }
  }
  // The decoded vectors are locals of this function, so the views over them stay valid for the
  // whole reconciliation.
  return reconcile_and_report(views_of(sources), views_of(targets), events);
}

InvokeOutcome get_gpu_info() {
  const GpuEngine* engine = force_gpu_engine();
  std::string info = "{";
  json::append_string_member(info, "adapter", engine ? engine->adapter_name : "None");
  // The flag is written as a literal between the two string members, keeping the keys in
  // alphabetical order.
  info += engine ? ",\"available\":true," : ",\"available\":false,";
  json::append_string_member(info, "backend",
                             engine ? engine->backend_name : "CPU (parallel pool)");
  info += '}';
  return InvokeOutcome::result(std::move(info));
}

InvokeOutcome run_scan_local_folder(InvokeArgs args) {
  Arguments arguments("scan_local_folder", args);
  std::string path;
  // The false is only a starting value: a missing computeHashes key is an error, not a default.
  bool compute_hashes = false;
  if (auto error = arguments.decode("path", path, read_path)) return InvokeOutcome::error(*error);
  if (auto error = arguments.decode("computeHashes", compute_hashes, read_flag)) {
    return InvokeOutcome::error(*error);
  }
  return scan_local_folder(path, compute_hashes);
}

// The body is bound at compile time, one instantiation per command; the name is passed separately
// for error texts.
template <InvokeOutcome (*Body)(const std::string&)>
InvokeOutcome run_path_command(std::string_view command, InvokeArgs args) {
  Arguments arguments(command, args);
  std::string path;
  if (auto error = arguments.decode("path", path, read_path)) return InvokeOutcome::error(*error);
  return Body(path);
}

InvokeOutcome run_read_file_bytes(InvokeArgs args) {
  Arguments arguments("read_file_bytes", args);
  std::string path;
  uint64_t offset = 0, length = 0;
  if (auto error = arguments.decode("path", path, read_path)) return InvokeOutcome::error(*error);
  // Keys are decoded in the order path, offset, length, so the first failing one is the one
  // reported.
  if (auto error = arguments.decode("offset", offset, read_offset)) {
    return InvokeOutcome::error(*error);
  }
  if (auto error = arguments.decode("length", length, read_length)) {
    return InvokeOutcome::error(*error);
  }
  return read_file_bytes(path, offset, length);
}

std::optional<InvokeOutcome> dispatch(std::string_view command, InvokeArgs args,
                                      EventSink& events) {
  // The six names have six lengths: one comparison decides.
  switch (command.size()) {
    case 9:
      if (command == "hash_file") return run_path_command<hash_file>(command, args);
      break;
    case 11:
      if (command == "hash_folder") return run_path_command<hash_folder>(command, args);
      break;
    case 12:
      if (command == "get_gpu_info") return get_gpu_info();
      break;
    case 15:
      if (command == "read_file_bytes") return run_read_file_bytes(args);
      break;
    case 16:
      if (command == "native_reconcile") return native_reconcile(args, events);
      break;
    case 17:
      if (command == "scan_local_folder") return run_scan_local_folder(args);
      break;
  }
  // An unknown name, or a known length with a different name, is not handled here.
  return std::nullopt;
}

}  // namespace

std::optional<InvokeOutcome> invoke_handler(std::string_view command, InvokeArgs args,
                                            EventSink& events) {
  // The shell runs commands on its main thread: whatever escapes a body must become an answer,
  // never the end of the window. The body's memory is released by the time a handler runs.
  try {
    return dispatch(command, args, events);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it must be caught first to get its own message.
    return InvokeOutcome::error(fmt::format("command {} ran out of memory", command));
  } catch (const std::exception& e) {
    return InvokeOutcome::error(fmt::format("command {} failed: {}", command, e.what()));
  } catch (...) {
    // Catches throws of values that are not std::exception, which carry no text to report.
    return InvokeOutcome::error(fmt::format("command {} failed", command));
  }
}

}  // namespace morv

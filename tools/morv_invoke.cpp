// Headless driver: one JSON call per input line, answered exactly as the desktop shell
// answers the page. Output per call: its events, then one {"ok": ...} or {"error": ...} line.
#include <simdjson.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "lib/invoke.h"
#include "support/json_write.h"
#include "support/log.h"

namespace {

class PrintingEvents : public morv::EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    morv::json::append_string(line, event);
    line += ",\"payload\":";
    line += payload_json;
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return true;
  }
};

void print_error(std::string_view text) {
  std::string line = "{\"error\":";
  morv::json::append_string(line, text);
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

std::optional<std::string> decode_base64(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value_of(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Splits one driver line into the command name and its raw arguments.
struct DriverCall {
  std::string command;
  morv::InvokeArgs::Kind kind = morv::InvokeArgs::Kind::json;
  std::string_view json;  // ARGS as it stands in the line
  std::string bytes;      // the decoded payload of a bytes call
};

// `line` must have InvokeArgs::kPadding spare bytes of capacity.
std::optional<DriverCall> read_call(simdjson::ondemand::parser& parser, const std::string& line,
                                    std::string& problem) {
  using namespace simdjson;
  DriverCall call;
  bool have_command = false, have_payload = false;
  ondemand::document doc;
  ondemand::object object;
  if (auto error = parser.iterate(line.data(), line.size(), line.capacity()).get(doc);
      error || doc.get_object().get(object)) {
    problem = "driver line is not a JSON object";
    return std::nullopt;
  }
  for (auto field : object) {
    std::string_view key;
    ondemand::value value;
    if (field.unescaped_key().get(key) || field.value().get(value)) break;
    if (key == "cmd") {
      std::string_view name;
      if (value.get_string().get(name)) break;
      call.command = name;
      have_command = true;
    } else if (key == "args") {
      ondemand::json_type type;
      if (value.type().get(type)) break;
      std::string_view raw;
      error_code error = SUCCESS;
      if (type == ondemand::json_type::object) {
        ondemand::object args_object;
        error = value.get_object().get(args_object);
        if (!error) error = args_object.raw_json().get(raw);
      } else if (type == ondemand::json_type::array) {
        ondemand::array args_array;
        error = value.get_array().get(args_array);
        if (!error) error = args_array.raw_json().get(raw);
      } else {
        raw = value.raw_json_token();
      }
      if (error) break;
      call.json = raw;
      have_payload = true;
    } else if (key == "bytes") {
      std::string_view encoded;
      if (value.get_string().get(encoded)) break;
      auto bytes = decode_base64(encoded);
      if (!bytes) break;
      call.bytes = std::move(*bytes);
      call.kind = morv::InvokeArgs::Kind::bytes;
      have_payload = true;
    }
  }
  if (!have_command || !have_payload) {
    problem = R"(driver line needs "cmd" and one of "args" or "bytes")";
    return std::nullopt;
  }
  return call;
}

}  // namespace

int main() {
  morv::install_logger_from_env();
  std::ios::sync_with_stdio(false);
  simdjson::ondemand::parser parser;
  PrintingEvents events;
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The arguments are handed on in place, so the line keeps room for the parser's padding.
    text.reserve(text.size() + morv::InvokeArgs::kPadding);
    std::string problem;
    auto call = read_call(parser, text, problem);
    if (!call) {
      print_error(problem);
    } else {
      const bool is_json = call->kind == morv::InvokeArgs::Kind::json;
      const morv::InvokeArgs args{call->kind, is_json ? call->json : call->bytes, is_json};
      if (auto outcome = morv::invoke_handler(call->command, args, events)) {
        if (outcome->ok) {
          // Written in three parts: a folder answer can be tens of megabytes, not worth a copy.
          std::fputs("{\"ok\":", stdout);
          std::fwrite(outcome->text.data(), 1, outcome->text.size(), stdout);
          std::fputs("}\n", stdout);
        } else {
          print_error(outcome->text);
        }
      } else {
        print_error("Command " + call->command + " not found");
      }
    }
    std::fflush(stdout);
  }
  return 0;
}

/*
 * Implements the wire between page and shell: drawing and comparing the per-process key, splitting
 * a message into header and body, and building replies and event scripts. The page bridge parses
 * each message into a BridgeCall and checks its key with keys_match. It then decodes byte bodies
 * with decode_base64. Replies carry a trailing status mark.
 */
#include "shell/bridge_protocol.h"

#include <glib.h>
#include <simdjson.h>
#include <sys/random.h>

#include <stdexcept>

#include "support/json_write.h"

namespace morv::shell {

std::string z85_encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    // Each 4-byte group is read big-endian and its five base-85 digits are written most
    // significant first, filling the group from the right; 16 bytes give 20 characters.
    uint32_t value = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                     (uint32_t{bytes[i + 2]} << 8) | uint32_t{bytes[i + 3]};
    char group[5];
    for (int digit = 4; digit >= 0; --digit) {
      group[digit] = kDigits[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string draw_process_key() {
  uint8_t bytes[16];
  size_t filled = 0;
  // getrandom may return fewer bytes than asked, so it is called until all 16 are filled; a
  // failure throws instead of returning a partial key.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) throw std::runtime_error("the system random source failed");
    filled += static_cast<size_t>(got);
  }
  return z85_encode(bytes);
}

bool keys_match(std::string_view expected, std::string_view presented) {
  if (expected.size() != presented.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Every byte is XORed and ORed in, so the loop runs the full length wherever the first
    // difference is.
    difference |= static_cast<unsigned char>(expected[i] ^ presented[i]);
  }
  return difference == 0;
}

std::optional<BridgeCall> parse_bridge_call(simdjson::dom::parser& parser, std::string_view header,
                                            std::string_view body) {
  simdjson::dom::array fields;
  // The header must be a JSON array of exactly three strings; anything else refuses the call.
  if (parser.parse(header.data(), header.size()).get_array().get(fields)) return std::nullopt;
  if (fields.size() != 3) return std::nullopt;
  std::string_view key, kind, name;
  if (fields.at(0).get_string().get(key) || fields.at(1).get_string().get(kind) ||
      fields.at(2).get_string().get(name)) {
    return std::nullopt;
  }
  // key and name are copied because their views point into the reused parser, which the next call
  // overwrites; body stays a view into the message.
  BridgeCall call{std::string(key), CallKind::command, std::string(name), body};
  if (kind == "command") {
    call.kind = CallKind::command;
  } else if (kind == "bytes") {
    call.kind = CallKind::bytes_command;
  } else if (kind == "shell") {
    call.kind = CallKind::shell_operation;
  } else {
    return std::nullopt;
  }
  return call;
}

std::optional<BridgeCall> parse_bridge_message(simdjson::dom::parser& parser,
                                               std::string_view message) {
  // Only the first line break splits, so the body may hold line breaks of its own.
  const size_t newline = message.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  return parse_bridge_call(parser, message.substr(0, newline), message.substr(newline + 1));
}

std::string reply_text(InvokeOutcome outcome) {
  // A result text 42 becomes the reply 42o.
  outcome.text += outcome.ok ? 'o' : 'e';
  return std::move(outcome.text);
}

std::string decode_base64(std::string_view text) {
  // Four characters carry three bytes; the decoder may write up to three more before it stops.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  gint state = 0;
  guint save = 0;
  const gsize written = g_base64_decode_step(
      text.data(), text.size(), reinterpret_cast<guchar*>(bytes.data()), &state, &save);
  bytes.resize(written);
  return bytes;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string event_delivery_script(std::string_view event_key, std::string_view event,
                                  std::string_view payload_json) {
  std::string script = "window.__MORV_SHELL_EVENT__&&window.__MORV_SHELL_EVENT__(";
  json::append_string(script, event_key);
  script += ',';
  json::append_string(script, event);
  script += ',';
  // The payload is inserted as is, so it must already be valid JSON; key and event name are
  // escaped as JSON strings.
  script += payload_json;
  script += ')';
  return script;
}

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin) &&
         (uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/');
}

}  // namespace morv::shell

// The wire between the page object and the shell: one message per call, one text reply.
#pragma once

#include <simdjson.h>
#include <cstdint>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/invoke.h"

namespace morv::shell {

// Z85 text of `bytes`, whose length must be a multiple of 4.
std::string z85_encode(std::span<const uint8_t> bytes);

// 16 bytes from the system's random source, as 20 Z85 characters.
std::string draw_process_key();

// Compares without an early exit, so timing tells nothing about the key.
bool keys_match(std::string_view expected, std::string_view presented);

enum class CallKind { command, bytes_command, shell_operation };

// A call: the header, the JSON text [key, kind, name], and the body, the arguments' JSON or
// Base64 bytes for a byte payload. A message is the string "HEADER\nBODY"; a large body travels
// beside its header instead, as the pair [HEADER, BODY], since joining it to the header would
// copy it once more in the page.
struct BridgeCall {
  std::string key;
  CallKind kind = CallKind::command;
  std::string name;
  std::string_view body;  // points into the message
};

// `parser` is reused from call to call, so a call allocates nothing to read its header.
std::optional<BridgeCall> parse_bridge_call(simdjson::dom::parser& parser, std::string_view header,
                                            std::string_view body);
// The string form: the header line, a line break, then the body.
std::optional<BridgeCall> parse_bridge_message(simdjson::dom::parser& parser,
                                               std::string_view message);

// The reply the page object unwraps: the JSON result then "o", or the error text then "e". The
// mark goes last so that the reply is the outcome's own text, never copied to make room.
std::string reply_text(InvokeOutcome outcome);

// The bytes a Base64 text stands for; characters outside the alphabet are skipped.
std::string decode_base64(std::string_view text);

// Letters, digits, "-", "/", ":" and "_" only, and not empty.
bool is_valid_event_name(std::string_view name);

// The script that hands one event to the page's listeners. The page object delivers nothing
// without `event_key`, so page script cannot fake an event by calling its entry point.
std::string event_delivery_script(std::string_view event_key, std::string_view event,
                                  std::string_view payload_json);

// The app's own pages are served under this scheme, from this host.
inline constexpr std::string_view kAppScheme = "morv";
inline constexpr std::string_view kAppOrigin = "morv://localhost";

bool is_app_uri(std::string_view uri);

}  // namespace morv::shell

#include "shell/page_bridge.h"

#include <optional>
#include <string>

#include "shell/glib_ownership.h"
#include "shell/page_reply.h"
#include "shell/shell_operations.h"
#include "shell/shell_state.h"

namespace morv::shell {

namespace {

// A string's text as UTF-8, taken out of the web view once.
OwnedBytes utf8_of(JSCValue* string) {
  return OwnedBytes(jsc_value_to_string_as_bytes(string));
}

std::string_view text_of(const OwnedBytes& bytes) {
  gsize size = 0;
  const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : "";
  return {data ? data : "", size};
}

// A message is either a string or the pair [header, body].
bool is_pair(JSCValue* message) {
  if (!jsc_value_is_array(message)) return false;
  const OwnedValue length(jsc_value_object_get_property(message, "length"));
  return jsc_value_to_int32(length.get()) == 2;
}

// The pair's element at `index` when it is a string.
OwnedValue string_at(JSCValue* pair, unsigned index) {
  OwnedValue element(jsc_value_object_get_property_at_index(pair, index));
  if (!jsc_value_is_string(element.get())) return nullptr;
  return element;
}

// A message's text, each string taken out of the web view once; the call points into it.
struct PageMessage {
  OwnedBytes text;
  OwnedBytes body;  // the pair's body; null for a message that is one string
  std::optional<BridgeCall> call;
};

PageMessage read_page_message(simdjson::dom::parser& parser, JSCValue* message) {
  PageMessage read;
  if (jsc_value_is_string(message)) {
    read.text = utf8_of(message);
    read.call = parse_bridge_message(parser, text_of(read.text));
  } else if (is_pair(message)) {
    const OwnedValue header = string_at(message, 0);
    const OwnedValue body = string_at(message, 1);
    if (!header || !body) return read;
    read.text = utf8_of(header.get());
    read.body = utf8_of(body.get());
    read.call = parse_bridge_call(parser, text_of(read.text), text_of(read.body));
  }
  return read;
}

}  // namespace

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  JSCContext* js = jsc_value_get_context(value);
  const char* page_uri = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
  if (!page_uri || !is_app_uri(page_uri)) {
    send_reply(js, reply, InvokeOutcome::error("the shell refused a call from outside the app"));
    return TRUE;
  }
  const PageMessage message = read_page_message(state->header_parser, value);
  const auto& call = message.call;
  if (!call) {
    send_reply(js, reply, InvokeOutcome::error("the shell refused a malformed call"));
    return TRUE;
  }
  if (!keys_match(state->process_key, call->key)) {
    send_reply(js, reply, InvokeOutcome::error("the shell refused a call without the process key"));
    return TRUE;
  }
  if (call->kind == CallKind::shell_operation) {
    run_shell_operation(*state, call->name, call->body, js, reply);
    return TRUE;
  }
  std::string decoded;
  InvokeArgs args{InvokeArgs::Kind::json, call->body};
  if (call->kind == CallKind::bytes_command) {
    decoded = decode_base64(call->body);
    args = {InvokeArgs::Kind::bytes, decoded};
  }
  auto outcome =
      state->command_handler ? state->command_handler(call->name, args, *state) : std::nullopt;
  send_reply(
      js, reply,
      outcome ? std::move(*outcome) : InvokeOutcome::error("Command " + call->name + " not found"));
  return TRUE;
}

}  // namespace morv::shell

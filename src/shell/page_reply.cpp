/*
 * Sends one outcome back to the page as a JS string made from bytes that own the reply text,
 * dropping each local reference once it has been handed on.
 */
#include "shell/page_reply.h"

#include "shell/bridge_protocol.h"
#include "shell/glib_ownership.h"

namespace morv::shell {

void send_reply(JSCContext* js, WebKitScriptMessageReply* reply, InvokeOutcome outcome) {
  GBytes* bytes = bytes_taking(reply_text(std::move(outcome)));
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace morv::shell

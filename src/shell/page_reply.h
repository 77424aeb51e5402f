// Answers to the page's calls.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "lib/invoke.h"
#include "support/json_write.h"

namespace morv::shell {

void send_reply(JSCContext* js, WebKitScriptMessageReply* reply, InvokeOutcome outcome);

// A reply that outlives the message handler (an open dialog answers later).
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  explicit PendingReply(WebKitScriptMessageReply* r, JSCContext* context)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  void answer(InvokeOutcome outcome) { send_reply(js, reply, std::move(outcome)); }
};

// A text as the JSON string that stands for it.
inline std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

}  // namespace morv::shell

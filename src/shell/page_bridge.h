// The command bridge: one message of the page object per call, answered with one reply.
#pragma once

#include <webkit2/webkit2.h>

namespace morv::shell {

// The message handler of the page object; `data` is the ShellState.
gboolean on_page_message(WebKitUserContentManager* content, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data);

}  // namespace morv::shell

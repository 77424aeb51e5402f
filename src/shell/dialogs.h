// Native dialogs: the dialog operations of the page and its alert and confirm.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/operation_args.h"
#include "shell/page_reply.h"
#include "shell/shell_state.h"

namespace morv::shell {

// dialog.message, dialog.ask, dialog.confirm, dialog.open and dialog.save: the call is answered
// when the dialog closes.
void run_dialog_operation(ShellState& state, const std::string& name, OperationArgs& args,
                          std::unique_ptr<PendingReply> pending);

// The page's alert and confirm as native dialogs; `data` is the ShellState.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data);

}  // namespace morv::shell

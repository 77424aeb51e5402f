// The shell's own operations that the page calls: window controls, app facts, event names and
// dialogs, each checked against the permission set.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/shell_state.h"

namespace morv::shell {

void run_shell_operation(ShellState& state, const std::string& name, std::string_view body,
                         JSCContext* js, WebKitScriptMessageReply* reply);

}  // namespace morv::shell

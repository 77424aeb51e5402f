// The app scheme: every page request is answered from the embedded asset table.
#pragma once

#include <webkit2/webkit2.h>

namespace morv::shell {

// The scheme's request callback; `data` is the ShellState.
void serve_request(WebKitURISchemeRequest* request, gpointer data);

}  // namespace morv::shell

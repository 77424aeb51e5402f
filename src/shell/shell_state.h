// What the shell owns for the life of the process, shared by the window and its handlers.
#pragma once

#include <gtk/gtk.h>
#include <simdjson.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <optional>
#include <string>

#include "shell/bridge_protocol.h"
#include "shell/shell_app.h"

namespace morv::shell {

struct PointerPress {
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
};

// Everything the shell owns for the life of the process. GTK callbacks reach it by pointer.
struct ShellState final : EventSink {
  std::string process_key;  // proves that a call comes from the page object
  std::string event_key;    // proves to the page object that an event comes from the shell
  bool dialogs = false;
  CommandHandler command_handler = nullptr;
  config::AppContext context;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::mutex views_lock;  // held while an event is delivered to the web views
  std::optional<PointerPress> last_press;
  simdjson::dom::parser header_parser;  // reads each call's header line
  int last_width = 0;
  int last_height = 0;
#ifdef MORV_BENCH
  bool bench_started = false;
#endif

  bool emit(std::string_view event, std::string_view payload_json) override {
    if (!is_valid_event_name(event)) return false;
    std::lock_guard lock(views_lock);
    if (!view) return false;
    const std::string script = event_delivery_script(event_key, event, payload_json);
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return true;
  }
};

}  // namespace morv::shell

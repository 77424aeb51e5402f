/*
 * Dispatches the page's calls to the shell's own operations. Each name is first checked against
 * the permission set for the window's label, then matched against a fixed list of window, app,
 * event and dialog operations. Every branch answers once through send_reply. Dialog operations
 * instead receive a PendingReply, so they can answer later. Unmatched names get an error reply.
 */
#include "shell/shell_operations.h"

#include "config/permissions.h"
#include "shell/dialogs.h"
#include "shell/operation_args.h"
#include "shell/page_reply.h"

namespace morv::shell {

namespace {

void begin_drag(ShellState& state, JSCContext* js, WebKitScriptMessageReply* reply) {
  // Dragging needs a press recorded by the view's button-press handler; before any press, the call
  // answers with an error.
  if (!state.last_press) {
    send_reply(js, reply, InvokeOutcome::error("no pointer press to drag the window from"));
    return;
  }
  const auto press = *state.last_press;
  // The button, root position and timestamp of that press are handed to GTK, which starts the
  // move-drag.
  gtk_window_begin_move_drag(GTK_WINDOW(state.window), static_cast<gint>(press.button),
                             press.x_root, press.y_root, press.time);
  send_reply(js, reply, InvokeOutcome::result("null"));
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

}  // namespace

void run_shell_operation(ShellState& state, const std::string& name, std::string_view body,
                         JSCContext* js, WebKitScriptMessageReply* reply) {
  const auto& grant = *state.context.permissions;
  // The permission check comes before any dispatch, so a denied name gets an error even if it
  // would not be recognised.
  if (!config::is_granted(grant, state.context.window.label, name)) {
    send_reply(js, reply,
               InvokeOutcome::error("shell operation " + name + " is not allowed on window main"));
    return;
  }
  GtkWindow* window = GTK_WINDOW(state.window);
  const auto done = InvokeOutcome::result("null");
  OperationArgs args(body);
  if (name == "window.minimize") {
    gtk_window_iconify(window);
    send_reply(js, reply, done);
  } else if (name == "window.toggle_maximize" || name == "window.toggle_maximize_on_drag_region") {
    toggle_maximize(window);
    send_reply(js, reply, done);
  } else if (name == "window.close") {
    // The reply is sent first, because closing leads to destroy, which quits the main loop and
    // ends the process.
    send_reply(js, reply, done);
    gtk_window_close(window);
  } else if (name == "window.start_dragging") {
    begin_drag(state, js, reply);
  } else if (name == "window.is_maximized") {
    send_reply(js, reply,
               InvokeOutcome::result(gtk_window_is_maximized(window) ? "true" : "false"));
  } else if (name == "window.title") {
    send_reply(js, reply, InvokeOutcome::result(json_text(gtk_window_get_title(window))));
  } else if (name == "app.name") {
    send_reply(js, reply, InvokeOutcome::result(json_text(state.context.package.product_name)));
  } else if (name == "app.version") {
    send_reply(js, reply, InvokeOutcome::result(json_text(state.context.package.version)));
  } else if (name == "app.identifier") {
    send_reply(js, reply, InvokeOutcome::result(json_text(state.context.identifier)));
  } else if (name == "event.listen" || name == "event.unlisten") {
    // listen and unlisten only validate the event name and store nothing; events reach the page
    // through emit.
    const auto event = args.text("event");
    send_reply(
        js, reply,
        event && is_valid_event_name(*event) ? done : InvokeOutcome::error("invalid event name"));
  } else if (state.dialogs && name.starts_with("dialog.")) {
    run_dialog_operation(state, name, args, std::make_unique<PendingReply>(reply, js));
  } else {
    send_reply(js, reply,
               InvokeOutcome::error("shell operation " + name + " is not available in this shell"));
  }
}

}  // namespace morv::shell

/*
 * Shows GTK dialogs for the page's dialog operations and for its alert and confirm, answering each
 * call only when the user closes the dialog. Each pending reply is moved to the heap together with
 * what builds the answer, and the response handler sends it and tears the dialog down. Message
 * dialogs answer null or true/false; file choosers answer null, a JSON path string or a JSON array
 * of paths.
 */
#include "shell/dialogs.h"

#include "support/json_write.h"

namespace morv::shell {

namespace {

GtkWidget* message_dialog(ShellState& state, GtkMessageType type, GtkButtonsType buttons,
                          OperationArgs& args) {
  // The message goes through a "%s" format, so percent signs in it are shown as text; a missing
  // title falls back to the product name.
  const std::string message = args.text("message").value_or("");
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(state.window), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                             buttons, "%s", message.c_str());
  const std::string title =
      args.text("title").value_or(std::string(state.context.package.product_name));
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  return dialog;
}

// Shows `dialog` and answers the pending call with `answer(response)` when it closes.
template <typename Answer>
void answer_on_response(GtkWidget* dialog, std::unique_ptr<PendingReply> pending, Answer answer) {
  struct Waiting {
    std::unique_ptr<PendingReply> pending;
    Answer answer;
  };
  // The reply and the answer stay on the heap until the signal's destroy notify deletes them,
  // which happens when the dialog is destroyed right after answering, so the reply is answered
  // once and released with the dialog.
  auto* waiting = new Waiting{std::move(pending), std::move(answer)};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* w = static_cast<Waiting*>(data);
        w->pending->answer(InvokeOutcome::result(w->answer(response)));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      waiting, [](gpointer data, GClosure*) { delete static_cast<Waiting*>(data); },
      G_CONNECT_DEFAULT);
  gtk_widget_show_all(dialog);
}

void file_dialog(ShellState& state, OperationArgs& args, bool save,
                 std::unique_ptr<PendingReply> pending) {
  // Folder and multiple selection apply only to opening; a save chooser ignores both flags, and
  // defaultPath is read only when saving.
  const bool directory = !save && args.flag("directory");
  const bool multiple = !save && args.flag("multiple");
  const std::string title = args.text("title").value_or("");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(state.window),
      save ? GTK_FILE_CHOOSER_ACTION_SAVE
           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (auto name = save ? args.text("defaultPath") : std::nullopt) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name->c_str());
  }
  struct Waiting {
    std::unique_ptr<PendingReply> pending;
    bool multiple;
  };
  auto* waiting = new Waiting{std::move(pending), multiple};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     // The handler takes back ownership of its state and drops the chooser's
                     // reference, so both are freed after one response.
                     std::unique_ptr<Waiting> w(static_cast<Waiting*>(data));
                     std::string result = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       // With multiple selection two files give ["a","b"]; otherwise only the
                       // first file is written as a JSON string. If a single selection returns no
                       // file, the empty text becomes null, the same answer as a cancel.
                       result = w->multiple ? "[" : "";
                       for (GSList* at = files; at; at = at->next) {
                         if (w->multiple && at != files) result += ',';
                         json::append_string(result, static_cast<const char*>(at->data));
                         if (!w->multiple) break;
                       }
                       if (w->multiple) result += ']';
                       if (result.empty()) result = "null";
                       g_slist_free_full(files, g_free);
                     }
                     w->pending->answer(InvokeOutcome::result(result));
                     g_object_unref(native);
                   }),
                   waiting);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void run_dialog_operation(ShellState& state, const std::string& name, OperationArgs& args,
                          std::unique_ptr<PendingReply> pending) {
  if (name == "dialog.message") {
    GtkWidget* dialog = message_dialog(state, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, args);
    // A plain message answers null whichever way it is closed.
    answer_on_response(dialog, std::move(pending), [](gint) { return std::string("null"); });
  } else if (name == "dialog.ask" || name == "dialog.confirm") {
    const bool ask = name == "dialog.ask";
    GtkWidget* dialog = message_dialog(state, GTK_MESSAGE_QUESTION,
                                       ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL, args);
    // Yes or OK answers true; No, Cancel or closing the window answers false.
    answer_on_response(dialog, std::move(pending), [](gint response) {
      return std::string(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK ? "true"
                                                                                     : "false");
    });
  } else {
    // Every other name, dialog.open included, opens a chooser for opening; only dialog.save opens
    // one for saving.
    file_dialog(state, args, name == "dialog.save", std::move(pending));
  }
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const auto kind = webkit_script_dialog_get_dialog_type(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  const std::string title(state->context.package.product_name);
  if (kind == WEBKIT_SCRIPT_DIALOG_ALERT) {
    // The page goes on at once; the message stays until the user dismisses it.
    GtkWidget* box =
        gtk_message_dialog_new(GTK_WINDOW(state->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", message);
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(box);
    // TRUE tells WebKit the dialog is handled, so it shows none of its own.
    return TRUE;
  }
  if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    GtkWidget* box =
        gtk_message_dialog_new(GTK_WINDOW(state->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", message);
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    // The script dialog is referenced so it stays valid until the user answers; the closure's
    // destroy notify drops that reference when the box is destroyed.
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer pending) {
          auto* script_dialog = static_cast<WebKitScriptDialog*>(pending);
          webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
          webkit_script_dialog_close(script_dialog);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        webkit_script_dialog_ref(dialog),
        [](gpointer pending, GClosure*) {
          webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(pending));
        },
        G_CONNECT_DEFAULT);
    gtk_widget_show_all(box);
    return TRUE;
  }
  // Other kinds, such as prompt, are left to WebKit's default handling.
  return FALSE;
}

}  // namespace morv::shell

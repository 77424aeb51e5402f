#include "shell/shell_app.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <simdjson.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "config/permissions.h"
#include "shell/bridge_protocol.h"
#include "shell/page_script.inc"
#include "shell/serving.h"
#include "support/json_write.h"
#include "support/log.h"

namespace morv::shell {

namespace {

constexpr std::string_view kWindowResized = "morv://window-resized";

struct PointerPress {
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
};

}  // namespace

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

namespace {

// Bytes that own `text`: handed to the web view without a copy.
GBytes* bytes_taking(std::string text) {
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

// ---- Serving ------------------------------------------------------------------------------

constexpr const char* kNoFramesPolicy = "frame-src 'none'";

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const std::string path = request_path(webkit_uri_scheme_request_get_uri(request));
  const EmbeddedAsset& asset = resolve_asset(*state->context.assets, path);
  auto bytes = decompress(asset);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "corrupt asset %s",
                                std::string(asset.path).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool head = method && g_ascii_strcasecmp(method, "HEAD") == 0;
  const gint64 length = head ? 0 : static_cast<gint64>(bytes->size());
  GInputStream* stream;
  if (head) {
    stream = g_memory_input_stream_new();
  } else {
    GBytes* body = bytes_taking(std::move(*bytes));
    stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string type(content_type_for(asset.path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (is_html(asset.path)) {
    const std::string policy =
        config::page_security_policy(state->context, asset.inline_script_hashes);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    // A second policy, enforced beside the first: no page uses a frame, and a frame's script
    // would reach the message handler that every frame of the view is given.
    soup_message_headers_append(headers, "Content-Security-Policy", kNoFramesPolicy);
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- Replies ------------------------------------------------------------------------------

void send_reply(JSCContext* js, WebKitScriptMessageReply* reply, InvokeOutcome outcome) {
  GBytes* bytes = bytes_taking(reply_text(std::move(outcome)));
  JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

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

// ---- Shell operations ----------------------------------------------------------------------

struct OperationArgs {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  bool valid = false;

  explicit OperationArgs(std::string_view json) {
    valid = !parser.parse(json.data(), json.size()).get(root);
  }
  std::optional<std::string> text(const char* key) {
    std::string_view value;
    if (!valid || root[key].get_string().get(value)) return std::nullopt;
    return std::string(value);
  }
  bool flag(const char* key) {
    bool value = false;
    return valid && !root[key].get_bool().get(value) && value;
  }
};

std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

GtkWidget* message_dialog(ShellState& state, GtkMessageType type, GtkButtonsType buttons,
                          OperationArgs& args) {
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
                     std::unique_ptr<Waiting> w(static_cast<Waiting*>(data));
                     std::string result = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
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

void begin_drag(ShellState& state, JSCContext* js, WebKitScriptMessageReply* reply) {
  if (!state.last_press) {
    send_reply(js, reply, InvokeOutcome::error("no pointer press to drag the window from"));
    return;
  }
  const auto press = *state.last_press;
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

void run_shell_operation(ShellState& state, const std::string& name, std::string_view body,
                         JSCContext* js, WebKitScriptMessageReply* reply) {
  const auto& grant = *state.context.permissions;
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
    const auto event = args.text("event");
    send_reply(
        js, reply,
        event && is_valid_event_name(*event) ? done : InvokeOutcome::error("invalid event name"));
  } else if (state.dialogs && name.starts_with("dialog.")) {
    auto pending = std::make_unique<PendingReply>(reply, js);
    if (name == "dialog.message") {
      GtkWidget* dialog = message_dialog(state, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, args);
      answer_on_response(dialog, std::move(pending), [](gint) { return std::string("null"); });
    } else if (name == "dialog.ask" || name == "dialog.confirm") {
      const bool ask = name == "dialog.ask";
      GtkWidget* dialog = message_dialog(state, GTK_MESSAGE_QUESTION,
                                         ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL, args);
      answer_on_response(dialog, std::move(pending), [](gint response) {
        return std::string(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK ? "true"
                                                                                       : "false");
      });
    } else {
      file_dialog(state, args, name == "dialog.save", std::move(pending));
    }
  } else {
    send_reply(js, reply,
               InvokeOutcome::error("shell operation " + name + " is not available in this shell"));
  }
}

// ---- The command bridge --------------------------------------------------------------------

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct ValueUnref {
  void operator()(JSCValue* value) const { g_object_unref(value); }
};
using OwnedBytes = std::unique_ptr<GBytes, BytesUnref>;
using OwnedValue = std::unique_ptr<JSCValue, ValueUnref>;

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

// ---- Window and web view -------------------------------------------------------------------

void open_externally(const char* uri) {
  const bool external = g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") ||
                        g_str_has_prefix(uri, "mailto:");
  if (!external) return;
  // argv, never a shell: the address cannot become part of a command.
  const gchar* argv[] = {"xdg-open", uri, nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, &error)) {
    log(LogLevel::warn, kLogTarget, "could not open {}: {}", uri, error->message);
    g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (uri && !is_app_uri(uri) && webkit_navigation_action_is_user_gesture(action)) {
    open_externally(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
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
    return TRUE;
  }
  if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    GtkWidget* box =
        gtk_message_dialog_new(GTK_WINDOW(state->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, "%s", message);
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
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
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  state->last_press = PointerPress{event->button, static_cast<gint>(event->x_root),
                                   static_cast<gint>(event->y_root), event->time};
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  if (event->width != state->last_width || event->height != state->last_height) {
    state->last_width = event->width;
    state->last_height = event->height;
    std::string payload = "{";
    json::append_u64_member(payload, "height", static_cast<uint64_t>(event->height));
    payload += ',';
    json::append_u64_member(payload, "width", static_cast<uint64_t>(event->width));
    payload += '}';
    state->emit(kWindowResized, payload);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    static_cast<ShellState*>(data)->emit(kWindowResized, "{}");
  }
  return FALSE;
}

#ifdef MORV_BENCH
// The benchmark build times the page's calls without a driver attached: once the page has
// loaded it runs the function body in the file MORV_BENCH_SCRIPT, prints "roundtrip " and the
// answer as JSON, and ends the process.
void on_bench_answer(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* answer =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (answer) {
    gchar* json = jsc_value_to_json(answer, 0);
    std::printf("roundtrip %s\n", json);
    g_free(json);
    g_object_unref(answer);
  } else {
    std::printf("roundtrip error %s\n", error->message);
    g_error_free(error);
  }
  std::fflush(stdout);
  std::_Exit(answer ? 0 : 1);
}

void run_bench_script(ShellState& state) {
  const char* file = g_getenv("MORV_BENCH_SCRIPT");
  if (state.bench_started || !file) return;
  state.bench_started = true;
  gchar* script = nullptr;
  if (!g_file_get_contents(file, &script, nullptr, nullptr)) {
    std::printf("roundtrip error cannot read %s\n", file);
    std::fflush(stdout);
    std::_Exit(1);
  }
  webkit_web_view_call_async_javascript_function(state.view, script, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_bench_answer, nullptr);
  g_free(script);
}
#endif

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) {
    log(LogLevel::debug, kLogTarget, "[MORV] page loaded: {}", webkit_web_view_get_uri(view));
#ifdef MORV_BENCH
    run_bench_script(*static_cast<ShellState*>(data));
#else
    (void)data;
#endif
  }
}

void on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
}

#ifdef MORV_AUTOMATION
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<ShellState*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(state->context.package.product_name).c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), state);
}
#endif

std::string user_data_folder(const char* base, std::string_view identifier) {
  gchar* path = g_build_filename(base, std::string(identifier).c_str(), nullptr);
  std::string folder(path);
  g_free(path);
  return folder;
}

std::string page_script_with_keys(const ShellState& state) {
  std::string script(kPageScript);
  for (const auto& [placeholder, key] :
       {std::pair<std::string_view, const std::string&>{"\"@PROCESS_KEY@\"", state.process_key},
        {"\"@EVENT_KEY@\"", state.event_key}}) {
    script.replace(script.find(placeholder), placeholder.size(), json_text(key));
  }
  return script;
}

}  // namespace

Application::Application(std::unique_ptr<ShellState> state) : state_(std::move(state)) {}
Application::~Application() = default;

void Application::run() {
  gtk_main();
  // The window is gone: end here, without joining the warm-up thread or tearing anything down.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

ApplicationBuilder::ApplicationBuilder() : state_(std::make_unique<ShellState>()) {
  state_->process_key = draw_process_key();
  state_->event_key = draw_process_key();
}
ApplicationBuilder::~ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::with_dialogs() {
  state_->dialogs = true;
  return *this;
}

ApplicationBuilder& ApplicationBuilder::with_command_handler(CommandHandler handler) {
  state_->command_handler = handler;
  return *this;
}

std::variant<std::unique_ptr<Application>, std::string> ApplicationBuilder::build(
    config::AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::string("the web view cannot be created: no display could be opened");
  }
  ShellState& state = *state_;
  state.context = std::move(context);
  const auto& window_config = state.context.window;

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory",
      user_data_folder(g_get_user_data_dir(), state.context.identifier).c_str(),
      "base-cache-directory",
      user_data_folder(g_get_user_cache_dir(), state.context.identifier).c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_request, &state,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#ifdef MORV_AUTOMATION
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &state);
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script_source = page_script_with_keys(state);
  const std::string app_pages = scheme + "://*/*";
  const gchar* allow_list[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(script_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::morv", G_CALLBACK(on_page_message),
                   &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "morv", nullptr);

  GObject* view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                               "user-content-manager", content,
#ifdef MORV_AUTOMATION
                                               "is-controlled-by-automation", TRUE,
#endif
                                               nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  if (!view_object) return std::string("the web view cannot be created");
  {
    std::lock_guard lock(state.views_lock);
    state.view = WEBKIT_WEB_VIEW(view_object);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(state.window);
  gtk_window_set_title(window, std::string(window_config.title).c_str());
  gtk_window_set_default_size(window, window_config.width, window_config.height);
  GdkGeometry limits{};
  limits.min_width = window_config.min_width;
  limits.min_height = window_config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, window_config.decorations);
  gtk_window_set_resizable(window, window_config.resizable);
  const auto& icon = state.context.icon;
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(pixels);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);

  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
  g_signal_connect(state.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* shell = static_cast<ShellState*>(data);
                     std::lock_guard lock(shell->views_lock);
                     shell->view = nullptr;
                     gtk_main_quit();
                   }),
                   &state);
  g_signal_connect(state.window, "configure-event", G_CALLBACK(on_configure), &state);
  g_signal_connect(state.window, "window-state-event", G_CALLBACK(on_window_state), &state);
  g_signal_connect(state.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_window_close(GTK_WINDOW(static_cast<ShellState*>(data)->window));
                   }),
                   &state);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(state.view, "permission-request", G_CALLBACK(on_permission_request), &state);
  g_signal_connect(state.view, "button-press-event", G_CALLBACK(on_button_press), &state);
  if (state.dialogs) {
    g_signal_connect(state.view, "script-dialog", G_CALLBACK(on_script_dialog), &state);
  }

  std::string start = std::string(kAppOrigin) + "/" + std::string(window_config.start_page);
#ifdef MORV_BENCH
  // The page to time, a path of the app such as /404.html.
  if (const char* page = g_getenv("MORV_BENCH_PAGE")) start = std::string(kAppOrigin) + page;
#endif
  webkit_web_view_load_uri(state.view, start.c_str());
  gtk_widget_show_all(state.window);
  gtk_window_present(window);
  return std::make_unique<Application>(std::move(state_));
}

}  // namespace morv::shell

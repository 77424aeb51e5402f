/*
 * Builds and runs the desktop window. ApplicationBuilder gathers options and two random keys into
 * a ShellState. build creates a web context serving the app scheme, injects the page script with
 * those keys, wires the message handler and the window and view signals, and loads the start page.
 * Every callback gets the same ShellState pointer, and Application owns that state afterwards.
 * Navigation policy keeps the view on app URIs and hands user-clicked web and mail links to
 * xdg-open. run blocks in the GTK loop and ends the process once the window is destroyed.
 */
#include "shell/shell_app.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "shell/dialogs.h"
#include "shell/page_bridge.h"
#include "shell/page_reply.h"
#include "shell/page_script.inc"
#include "shell/scheme_handler.h"
#include "shell/shell_state.h"
#include "support/json_write.h"
#include "support/log.h"

namespace morv::shell {

namespace {

constexpr std::string_view kWindowResized = "morv://window-resized";

void open_externally(const char* uri) {
  // Only http, https and mailto URIs are opened; any other scheme, such as file:, is dropped
  // silently.
  const bool external = g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") ||
                        g_str_has_prefix(uri, "mailto:");
  if (!external) return;
  // argv, never a shell: the address cannot become part of a command.
  const gchar* argv[] = {"xdg-open", uri, nullptr};
  GError* error = nullptr;
  // A spawn failure is only logged; the caller ignores the navigation either way.
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, &error)) {
    log(LogLevel::warn, kLogTarget, "could not open {}: {}", uri, error->message);
    g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Other decision types, such as responses, return FALSE so WebKit's default handling applies.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only top-level navigations to app URIs proceed. A new-window request, even for an app URI, is
  // ignored, so the page never gets a second view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A non-app URI is opened externally only when a user gesture started the navigation.
  // Script-driven navigations to the web are simply ignored.
  if (uri && !is_app_uri(uri) && webkit_navigation_action_is_user_gesture(action)) {
    open_externally(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  // Keeps the latest press for window.start_dragging, which needs its button, root position and
  // time to begin a move-drag. Returning FALSE lets the web view still receive the click.
  state->last_press = PointerPress{event->button, static_cast<gint>(event->x_root),
                                   static_cast<gint>(event->y_root), event->time};
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  // configure-event also fires on moves; comparing with the stored size emits window-resized only
  // when width or height changed. The payload is an object with height and width members, in that
  // order.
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
  // Maximize and fullscreen changes emit the same event with an empty object as payload.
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
  // _Exit skips destructors and stdio flushing, hence the explicit fflush just before it. The exit
  // code is 0 only when the script returned an answer.
  std::_Exit(answer ? 0 : 1);
}

void run_bench_script(ShellState& state) {
  const char* file = g_getenv("MORV_BENCH_SCRIPT");
  // bench_started makes the script run on the first finished load only, not again on later
  // navigations.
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

// `make run` without a display waits for the page through the file MORV_DESKTOP_READY_FILE
// names, which no logger setting changes: a line "loaded URI" for each page that finished loading.
void tell_loaded(const char* uri) {
  const char* path = g_getenv("MORV_DESKTOP_READY_FILE");
  if (!path || !*path) return;
  // "a" appends; "e" is the glibc close-on-exec flag. Opening and closing per call writes each
  // line to the file at once.
  if (std::FILE* file = std::fopen(path, "ae")) {
    std::fprintf(file, "loaded %s\n", uri ? uri : "");
    std::fclose(file);
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) {
    log(LogLevel::debug, kLogTarget, "[MORV] page loaded: {}", webkit_web_view_get_uri(view));
    tell_loaded(webkit_web_view_get_uri(view));
#ifdef MORV_BENCH
    run_bench_script(*static_cast<ShellState*>(data));
#else
    (void)data;
#endif
  }
}

void on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // Every permission request from the page is denied.
  webkit_permission_request_deny(request);
}

#ifdef MORV_AUTOMATION
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // An automation session drives the existing view instead of creating a new one.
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
  // For example, base "/b" and identifier "x.y" give "/b/x.y", one folder per identifier.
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
    // Each placeholder, quotes included, is replaced by the key as a JSON string literal, so the
    // script sees a string value. kPageScript must contain each placeholder; only the first
    // occurrence is replaced.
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
  // _Exit skips stdio flushing and destructors, which is why both streams are flushed just before
  // it.
  std::_Exit(0);
}

ApplicationBuilder::ApplicationBuilder() : state_(std::make_unique<ShellState>()) {
  // Two independent keys: one the page presents with its calls, one the shell presents with its
  // events.
  state_->process_key = draw_process_key();
  state_->event_key = draw_process_key();
}
ApplicationBuilder::~ApplicationBuilder() = default;

ApplicationBuilder& ApplicationBuilder::with_dialogs() {
  state_->dialogs = true;
  return *this;
}

ApplicationBuilder& ApplicationBuilder::with_command_handler(CommandHandler handler) {
  // Only one handler is kept; a later call replaces an earlier one.
  state_->command_handler = handler;
  return *this;
}

std::variant<std::unique_ptr<Application>, std::string> ApplicationBuilder::build(
    config::AppContext context) {
  // Without a display, nothing is created and the error text is returned instead of an
  // Application.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::string("the web view cannot be created: no display could be opened");
  }
  ShellState& state = *state_;
  state.context = std::move(context);
  const auto& window_config = state.context.window;

  // Website data and cache live in folders named by the app identifier under the user data and
  // cache directories, so apps with different identifiers keep separate storage.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory",
      user_data_folder(g_get_user_data_dir(), state.context.identifier).c_str(),
      "base-cache-directory",
      user_data_folder(g_get_user_cache_dir(), state.context.identifier).c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kAppScheme);
  // &state stays valid after build because the ShellState lives on the heap, and only its
  // unique_ptr moves into Application.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_request, &state,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Pages on the scheme count as a secure context and may make CORS requests.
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
  // The "::morv" detail limits this handler to messages for the handler named "morv", which is
  // registered just below.
  g_signal_connect(content, "script-message-with-reply-received::morv", G_CALLBACK(on_page_message),
                   &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "morv", nullptr);

  GObject* view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                               "user-content-manager", content,
#ifdef MORV_AUTOMATION
                                               "is-controlled-by-automation", TRUE,
#endif
                                               nullptr));
  // The view holds its own references to the content manager and web context, so dropping these
  // leaves the view as their owner.
  g_object_unref(content);
  g_object_unref(web_context);
  if (!view_object) return std::string("the web view cannot be created");
  {
    // view is written under views_lock, the lock emit holds, so emit sees either null or the
    // finished view.
    std::lock_guard lock(state.views_lock);
    state.view = WEBKIT_WEB_VIEW(view_object);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(state.view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Scripts cannot open windows on their own, and the policy handler also ignores new-window
  // requests.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(state.window);
  gtk_window_set_title(window, std::string(window_config.title).c_str());
  gtk_window_set_default_size(window, window_config.width, window_config.height);
  // Only a minimum size is hinted; no maximum is set.
  GdkGeometry limits{};
  limits.min_width = window_config.min_width;
  limits.min_height = window_config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, window_config.decorations);
  gtk_window_set_resizable(window, window_config.resizable);
  const auto& icon = state.context.icon;
  // icon.rgba must be packed 8-bit RGBA with a row stride of width * 4, so a 32 by 32 icon needs
  // 4096 bytes. g_bytes_new copies the pixels.
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                icon.height, icon.width * 4);
  g_bytes_unref(pixels);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);

  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
  // view is cleared under the lock before the loop quits, so a later emit returns false instead of
  // touching a destroyed view.
  g_signal_connect(state.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* shell = static_cast<ShellState*>(data);
                     std::lock_guard lock(shell->views_lock);
                     shell->view = nullptr;
                     gtk_main_quit();
                   }),
                   &state);
  g_signal_connect(state.window, "configure-event", G_CALLBACK(on_configure), &state);
  g_signal_connect(state.window, "window-state-event", G_CALLBACK(on_window_state), &state);
  // A page-initiated close closes the GTK window, which leads to destroy and the end of run.
  g_signal_connect(state.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_window_close(GTK_WINDOW(static_cast<ShellState*>(data)->window));
                   }),
                   &state);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(state.view, "permission-request", G_CALLBACK(on_permission_request), &state);
  g_signal_connect(state.view, "button-press-event", G_CALLBACK(on_button_press), &state);
  // Without dialogs, the script-dialog signal is left to the default handling.
  if (state.dialogs) {
    g_signal_connect(state.view, "script-dialog", G_CALLBACK(on_script_dialog), &state);
  }

  // For example, a start_page of "index.html" gives kAppOrigin followed by "/index.html".
  std::string start = std::string(kAppOrigin) + "/" + std::string(window_config.start_page);
#ifdef MORV_BENCH
  // The page to time, a path of the app such as /404.html.
  if (const char* page = g_getenv("MORV_BENCH_PAGE")) start = std::string(kAppOrigin) + page;
#endif
  webkit_web_view_load_uri(state.view, start.c_str());
  gtk_widget_show_all(state.window);
  gtk_window_present(window);
  // state_ is moved out here, and the Application keeps the ShellState alive for the rest of the
  // process.
  return std::make_unique<Application>(std::move(state_));
}

}  // namespace morv::shell

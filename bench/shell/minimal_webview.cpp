// The baseline of the shell's benchmark: the least a WebKitGTK program needs to show the same
// page. It serves the export's files from disk under a scheme of its own and answers script
// messages with a short string, through the same reply object the shell uses. The page posts
// a call's JSON text, a large one inside a one-element array.
//   morv-bench-minimal-webview EXPORT_DIR PAGE load   prints "loaded" when PAGE (a path in the
//                                                     export, e.g. /index.html) has loaded
//   morv-bench-minimal-webview EXPORT_DIR PAGE roundtrip SCRIPT_FILE
//                                  then runs the function body in SCRIPT_FILE and prints its answer
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string export_dir;
const char* round_trip_script = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path.back() == '/') path += "index.html";
  gchar* contents = nullptr;
  gsize length = 0;
  std::string file = export_dir + path;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    g_file_get_contents((export_dir + "/index.html").c_str(), &contents, &length, nullptr);
    path = "/index.html";
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  const char* type = g_str_has_suffix(path.c_str(), ".html")  ? "text/html"
                     : g_str_has_suffix(path.c_str(), ".js")  ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                              : "application/octet-stream";
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  // The text, taken out of the web view the cheaper of its two ways, as the shell does. A large
  // text comes as a one-element array, which the web view carries faster than a string.
  if (jsc_value_is_array(value)) {
    JSCValue* text = jsc_value_object_get_property_at_index(value, 0);
    g_bytes_unref(jsc_value_to_string_as_bytes(text));
    g_object_unref(text);
  } else {
    g_bytes_unref(jsc_value_to_string_as_bytes(value));
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "ok");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_result(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    gchar* text = jsc_value_to_json(value, 0);
    std::printf("roundtrip %s\n", text);
    g_free(text);
    g_object_unref(value);
  } else {
    std::printf("roundtrip error %s\n", error->message);
    g_error_free(error);
  }
  std::fflush(stdout);
  gtk_main_quit();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded\n");
  std::fflush(stdout);
  if (!round_trip_script) return;
  webkit_web_view_call_async_javascript_function(view, round_trip_script, -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_result, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: morv-bench-minimal-webview EXPORT_DIR PAGE load|roundtrip [SCRIPT]\n");
    return 2;
  }
  export_dir = argv[1];
  const std::string page = std::string("bench://localhost") + argv[2];
  gchar* script = nullptr;
  if (std::strcmp(argv[3], "roundtrip") == 0 && argc > 4) {
    g_file_get_contents(argv[4], &script, nullptr, nullptr);
    round_trip_script = script;
  }
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  g_free(script);
  return 0;
}

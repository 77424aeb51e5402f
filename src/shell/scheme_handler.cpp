/*
 * Answers each app-scheme request from the embedded asset table. The request URI is reduced to a
 * path and resolved to an asset, with unknown paths falling back to the landing page. The asset is
 * then Brotli-decoded and returned with status 200, its content type and, for HTML, two
 * Content-Security-Policy headers. A corrupt asset ends the request with an error instead of a
 * response. The ShellState passed as callback data supplies the asset table and the context that
 * the page policy is built from.
 */
#include "shell/scheme_handler.h"

#include <libsoup/soup.h>

#include <string>

#include "config/app_context.h"
#include "shell/glib_ownership.h"
#include "shell/serving.h"
#include "shell/shell_state.h"
#include "support/content_types.h"

namespace morv::shell {

namespace {

// Sent as a separate header, so the browser enforces it alongside the page policy, and a load must
// satisfy both.
constexpr const char* kNoFramesPolicy = "frame-src 'none'";

}  // namespace

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const std::string path = request_path(webkit_uri_scheme_request_get_uri(request));
  const EmbeddedAsset& asset = resolve_asset(*state->context.assets, path);
  auto bytes = decompress(asset);
  // decompress yields nothing for an invalid Brotli stream. The request is then finished with
  // G_IO_ERROR_INVALID_DATA naming the asset's stored path, which after fallback may differ from
  // the requested one.
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "corrupt asset %s",
                                std::string(asset.path).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A HEAD request gets an empty stream and a length of 0, but keeps the same content type and
  // headers as the full answer.
  const bool head = method && g_ascii_strcasecmp(method, "HEAD") == 0;
  const gint64 length = head ? 0 : static_cast<gint64>(bytes->size());
  GInputStream* stream;
  if (head) {
    stream = g_memory_input_stream_new();
  } else {
    // The decoded string goes into a GBytes. The memory stream takes its own reference, so this
    // one is dropped right after the stream is made.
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
  // Only this function's references are dropped here; the finished request keeps what it still
  // needs.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace morv::shell

/*
 * Builds the compiled-in application context and each page's Content-Security-Policy. Service URLs
 * from the settings are parsed into a lowercase scheme, host and port, then turned into
 * connect-src sources: a wildcard over the domain for https services, an exact origin otherwise.
 * build_app_context stores those sources once, next to fixed package and window values.
 * page_security_policy later joins them with the script hashes. The context keeps pointers to the
 * asset table and the static grant, so the table must outlive it.
 */
#include "config/app_context.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace morv::config {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
};

bool parse_origin(std::string_view url, Origin& out) {
  if (url.empty()) return false;
  GError* error = nullptr;
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_error_free(error);
    return false;
  }
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  out.scheme = scheme ? scheme : "";
  out.host = host ? host : "";
  out.port = g_uri_get_port(uri);
  g_uri_unref(uri);
  std::transform(out.host.begin(), out.host.end(), out.host.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return !out.host.empty();
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

std::string exact_origin(const Origin& origin) {
  std::string text = origin.scheme + "://" + origin.host;
  if (origin.port > 0) text += ":" + std::to_string(origin.port);
  return text;
}

// The last two labels: "api.box.com" -> "box.com", "a.b.example.com" -> "example.com".
std::string domain_of(const std::string& host) {
  const size_t last_dot = host.rfind('.');
  // A host with no dot, or whose only dot is its first character, is returned whole: "localhost"
  // stays "localhost".
  if (last_dot == std::string::npos || last_dot == 0) return host;
  const size_t before = host.rfind('.', last_dot - 1);
  return before == std::string::npos ? host : host.substr(before + 1);
}

void add_unique(std::vector<std::string>& sources, std::string source) {
  // Empty sources come from URLs that gave none and are skipped; the first occurrence of a source
  // keeps its place.
  if (!source.empty() && std::find(sources.begin(), sources.end(), source) == sources.end()) {
    sources.push_back(std::move(source));
  }
}

// Every subdomain of the service's domain over TLS, or the exact loopback origin.
std::string service_source(std::string_view url) {
  Origin origin;
  if (!parse_origin(url, origin)) return {};
  if (origin.scheme == "https") return "https://*." + domain_of(origin.host);
  if (origin.scheme == "http" && is_loopback(origin.host)) return exact_origin(origin);
  return {};
}

std::string exact_tls_source(std::string_view url) {
  Origin origin;
  if (!parse_origin(url, origin)) return {};
  if (origin.scheme == "https") return exact_origin(origin);
  if (origin.scheme == "http" && is_loopback(origin.host)) return exact_origin(origin);
  return {};
}

WindowIcon default_icon() {
  WindowIcon icon{32, 32, {}};
  icon.rgba.reserve(32 * 32 * 4);
  for (int pixel = 0; pixel < 32 * 32; ++pixel)
    icon.rgba.insert(icon.rgba.end(), {0, 212, 170, 255});
  return icon;
}

}  // namespace

// Box API and auth origins on the same domain collapse into one wildcard through add_unique. The
// five file origins add only exact sources or nothing.
std::vector<std::string> connect_sources(const shell::ServiceSettings& settings) {
  std::vector<std::string> sources;
  add_unique(sources, service_source(settings.hosted_service_url));
  add_unique(sources, service_source(settings.box_api_origin));
  add_unique(sources, service_source(settings.box_auth_origin));
  add_unique(sources, exact_tls_source(settings.dropbox_api_origin));
  add_unique(sources, exact_tls_source(settings.dropbox_content_origin));
  add_unique(sources, exact_tls_source(settings.box_download_origin));
  add_unique(sources, exact_tls_source(settings.box_representation_origin));
  add_unique(sources, exact_tls_source(settings.dropbox_link_origin));
  return sources;
}

AppContext build_app_context(const shell::AssetTable& assets) {
  AppContext context;
  context.package = {"MORV", "0.1.0", "morv-desktop"};
  context.identifier = "com.morv.desktop";
  context.window = {.label = "main",
                    .start_page = "index.html",
                    .title = "MORV",
                    .width = 1280,
                    .height = 800,
                    .min_width = 900,
                    .min_height = 600,
                    .decorations = false,
                    .resizable = true};
  context.icon = default_icon();
  context.connect_sources = connect_sources(assets.settings);
  // Only the address is kept, so `assets` must outlive the returned context; the grant is a
  // function-local static.
  context.assets = &assets;
  context.permissions = &permission_grant();
  return context;
}

std::string page_security_policy(const AppContext& context,
                                 std::span<const std::string_view> inline_script_hashes) {
  // 'unsafe-inline' precedes the hashes: browsers that understand hash sources ignore it once any
  // hash is present. context.assets must be set, as build_app_context does, and each source is
  // preceded by one space.
  std::string policy = "default-src 'self'; script-src 'self' 'unsafe-inline'";
  for (auto hash : context.assets->script_file_hashes) (policy += ' ') += hash;
  for (auto hash : inline_script_hashes) (policy += ' ') += hash;
  policy += "; style-src 'self' 'unsafe-inline'; connect-src 'self'";
  for (const auto& source : context.connect_sources) (policy += ' ') += source;
  policy += "; img-src 'self' data: blob:; font-src 'self' data:";
  return policy;
}

}  // namespace morv::config

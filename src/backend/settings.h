// Service settings, read from MORV_BACKEND_* environment variables and, under them, from the
// KEY=VALUE file that MORV_BACKEND_CONFIG names. Nothing secret has a default.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morv::backend {

struct TokenRelay {
  std::string client_id;
  std::string client_secret;
  std::string token_url;
};

struct Settings {
  std::string host = "127.0.0.1";
  int port = 54321;
  std::string database_url;
  std::string jwt_secret;
  std::string anon_key;
  int64_t access_token_seconds = 3600;
  std::string public_url;  // where links in e-mails point; defaults to http://host:port
  // Origins that e-mail links may send a user on to; the public URL's origin when unset.
  std::vector<std::string> redirect_origins;
  std::string outbox_path = "morv-outbox.jsonl";
  std::string web_root;  // a static web export served beside the API, when set
  size_t max_body_bytes = 1 << 20;
  size_t database_connections = 8;
  TokenRelay box;
  TokenRelay dropbox;
};

// Reads one variable by name; nothing when it is unset.
using Lookup = std::function<std::optional<std::string>(const std::string&)>;

std::variant<Settings, std::string> load_settings(const Lookup& environment);

// "scheme://host[:port]" of an absolute http(s) URL, lower-cased; nothing for anything else
// (relative paths, user info, other schemes).
std::optional<std::string> url_origin(std::string_view url);

}  // namespace morv::backend

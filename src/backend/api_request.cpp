#include "backend/api_request.h"

#include "support/json_write.h"
#include "support/log.h"

namespace morv::backend {

void send_error(httplib::Response& response, int status, std::string_view message) {
  std::string body = "{";
  json::append_string_member(body, "error", message);
  body += '}';
  send_json(response, status, std::move(body));
}

void send_throttled(httplib::Response& response, RateLimiter::Clock::duration wait,
                    std::string_view message) {
  send_error(response, 429, message);
  response.set_header("Retry-After", std::to_string(retry_after_seconds(wait)));
}

void send_database_error(httplib::Response& response, const SqlError& error) {
  log(LogLevel::error, kLogTargetBackend, "[MORV] api query failed: {} {}", error.sqlstate,
      error.message);
  send_error(response, error.sqlstate.starts_with("08") ? 503 : 500, "Database error");
}

// The signed-in user of the session in the request's cookies; `unavailable` tells a session
// that could not be checked from having none.
std::optional<Caller> cookie_caller(Service& service, const httplib::Request& request,
                                    bool* unavailable) {
  for (const auto& token : access_tokens_from_cookies(request.get_header_value("Cookie"))) {
    auto caller = authenticate(service, token);
    if (auto* found = std::get_if<Caller>(&caller)) return std::move(*found);
    if (unavailable && std::get<AuthFailure>(caller).code == "unexpected_failure") {
      *unavailable = true;
    }
  }
  return std::nullopt;
}

std::optional<Caller> require_caller(Service& service, const httplib::Request& request,
                                     httplib::Response& response) {
  bool unavailable = false;
  auto caller = cookie_caller(service, request, &unavailable);
  if (!caller && unavailable) {
    send_error(response, 503, "The session could not be checked");
  } else if (!caller) {
    send_error(response, 401, "Not authenticated");
  }
  return caller;
}

// A JSON object body; beacons arrive as plain text, so the content type is not checked here.
bool read_object(const httplib::Request& request, httplib::Response& response,
                 simdjson::dom::parser& parser, simdjson::dom::element& body) {
  if (!parse_json(parser, request.body, body) || !body.is_object()) {
    send_error(response, 400, "The body must be a JSON object");
    return false;
  }
  return true;
}

// Changes must come as JSON: a cross-site form cannot send that content type without the
// browser asking first, so a foreign page cannot make changes with the user's cookies.
bool read_json_change(const httplib::Request& request, httplib::Response& response,
                      simdjson::dom::parser& parser, simdjson::dom::element& body) {
  if (!request.get_header_value("Content-Type").starts_with("application/json")) {
    send_error(response, 415, "Changes must be sent as application/json");
    return false;
  }
  return read_object(request, response, parser, body);
}

// An optional text field: absent and null give nothing; any other non-text is refused.
bool optional_text(simdjson::dom::element object, std::string_view key,
                   std::optional<std::string>& out, std::string& problem, size_t max_bytes) {
  simdjson::dom::element value;
  if (object[key].get(value) || value.is_null()) return true;
  std::string_view text;
  if (value.get(text)) {
    problem = std::string(key) + " must be a string";
    return false;
  }
  if (text.size() > max_bytes) {
    problem = std::string(key) + " is too long (at most " + std::to_string(max_bytes) + " bytes)";
    return false;
  }
  out = std::string(text);
  return true;
}

}  // namespace morv::backend

// What the /api handlers share: error answers, the caller from the session cookies, and the
// checks of a change's body.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "backend/rate_limit.h"
#include "backend/service.h"

namespace morv::backend {

// The longest text an /api body field may hold.
inline constexpr size_t kMaxTextField = 65536;

// Answers {"error": message} with `status`.
void send_error(httplib::Response& response, int status, std::string_view message);

// Answers 429 {"error": message} with a Retry-After of `wait`, rounded up to whole seconds.
void send_throttled(httplib::Response& response, RateLimiter::Clock::duration wait,
                    std::string_view message);

// Logs a failed query and answers 503 when the database is unreachable, else 500.
void send_database_error(httplib::Response& response, const SqlError& error);

// The signed-in user of the session in the request's cookies; `unavailable` tells a session
// that could not be checked from having none.
std::optional<Caller> cookie_caller(Service& service, const httplib::Request& request,
                                    bool* unavailable = nullptr);

// The signed-in caller; answers 401 (or 503 when the session could not be checked) otherwise.
std::optional<Caller> require_caller(Service& service, const httplib::Request& request,
                                     httplib::Response& response);

// A JSON object body; false once a refusal has been sent.
bool read_object(const httplib::Request& request, httplib::Response& response,
                 simdjson::dom::parser& parser, simdjson::dom::element& body);

// A change's JSON object body, which must be sent as application/json.
bool read_json_change(const httplib::Request& request, httplib::Response& response,
                      simdjson::dom::parser& parser, simdjson::dom::element& body);

// An optional text field of at most `max_bytes`: absent and null give nothing; any other
// non-text is refused.
bool optional_text(simdjson::dom::element object, std::string_view key,
                   std::optional<std::string>& out, std::string& problem,
                   size_t max_bytes = kMaxTextField);

}  // namespace morv::backend

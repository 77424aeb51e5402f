// What every route shares: the settings, the connection pool, the outbox, and the checks that
// turn a request's token into a caller.
#pragma once

#include <httplib.h>
#include <simdjson.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/auth_guard.h"
#include "backend/database.h"
#include "backend/rate_limit.h"
#include "backend/settings.h"
#include "backend/telemetry_budget.h"

namespace morv::backend {

inline constexpr std::string_view kLogTargetBackend = "morv_backend";

struct Mail {
  std::string type;  // "recovery", "signup", "invite"
  std::string to;
  std::string subject;
  std::string link;
  std::string redirect_to;  // where the link sends the reader on to, when it does
  std::string text{};       // the message around the link
};

// E-mails are never sent: each one is appended to the outbox file as one JSON line.
class Outbox {
 public:
  explicit Outbox(std::string path) : path_(std::move(path)) {}
  bool deliver(const Mail& mail);
  // Costs what delivering `mail` costs and writes nothing, for a request that must not be told
  // apart by its time from one that mails.
  void pass_over(const Mail& mail);

 private:
  // Appends the mail's outbox line; with `write_line` false it opens the outbox as for that and
  // leaves it as it is.
  bool append(const Mail& mail, bool write_line);

  std::string path_;
  std::mutex mutex_;
};

// The columns of each table the table API exposes, read from the catalog at start-up.
using TableColumns = std::map<std::string, std::vector<std::string>, std::less<>>;

struct Service {
  Settings settings;
  ConnectionPool pool;
  Outbox outbox;
  TableColumns tables;
  AuthGuard auth_guard;

  // ---- Throttles of telemetry reports and invitation e-mails
  RateLimiter telemetry_reports{settings.telemetry_reports};  // by user, else client address
  RateLimiter telemetry_bytes{settings.telemetry_bytes};      // the same, by their bytes
  SharedTelemetryAllowance anonymous_telemetry{settings.anonymous_telemetry};
  SharedTelemetryAllowance signed_in_telemetry{settings.signed_in_telemetry};
  RateLimiter invite_senders{settings.invite_mails_per_sender};
  RateLimiter invite_addresses{settings.invite_mails_per_address};

  // ---- Throttles of token refreshes
  RateLimiter refresh_clients{settings.refresh_limit};
  RateLimiter refresh_sessions{settings.session_refresh_limit};
};

struct Caller {
  std::string user_id;
  std::string session_id;
  std::string email;
};

struct AuthFailure {
  std::string code;  // "bad_jwt", "session_not_found"
  std::string message;
};

int64_t now_seconds();
bool is_uuid(std::string_view text);

// A signed, unexpired access token whose session has not ended.
std::variant<Caller, AuthFailure> authenticate(Service& service, std::string_view token);

// The token after "Bearer " in the Authorization header, or empty.
std::string bearer_token(const httplib::Request& request);

// The access token of the session that the browser client keeps in its cookies
// ("sb-<ref>-auth-token", possibly split into ".0", ".1", ... chunks, possibly "base64-"
// prefixed). Every such session found is returned, in cookie order.
std::vector<std::string> access_tokens_from_cookies(std::string_view cookie_header);

void send_json(httplib::Response& response, int status, std::string body);

// Parses `body` as JSON; false when it is not, or when a string or key in it holds a NUL (which
// stored text would be cut at).
bool parse_json(simdjson::dom::parser& parser, std::string_view body, simdjson::dom::element& out);

// The string at `key`, or nothing when it is absent, null or not a string.
std::optional<std::string> string_member(simdjson::dom::element object, std::string_view key);

std::string lower_ascii(std::string_view text);
// A plain ASCII address: an unquoted local part, "@", and a domain of two or more labels.
bool looks_like_email(std::string_view text);
// True when `text` holds a C0 control character, DEL or a UTF-8 encoded C1 control: names that
// reach mail subjects, headers or other people's screens must not.
bool has_control_character(std::string_view text);

}  // namespace morv::backend

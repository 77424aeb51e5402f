/*
 * Serves the /api routes for error reports, web-vital and performance measurements, the vitals
 * history and the storage-token relay, and sweeps old telemetry. read_report caps each report's
 * size and charges its client's report and byte allowances before parsing. Per-field checks
 * follow. store_report then charges the shared allowance of the report's kind and inserts through
 * one insert-select that writes nothing once stored usage reaches the cap. The relay forwards a
 * signed-in user's refresh token to the configured provider and returns only chosen fields. Every
 * handler is bound to one Service held by reference.
 */
#include <charconv>
#include <cmath>

#include "backend/api_request.h"
#include "backend/routes.h"
#include "support/json_write.h"
#include "support/log.h"

namespace morv::backend {

namespace {

// A client timestamp, kept as the text it was sent as (number or string).
std::optional<std::string> timestamp_text(simdjson::dom::element object) {
  simdjson::dom::element value;
  // Absent and null give nothing, as do booleans, arrays and objects; a string is cut to its first
  // 64 bytes.
  if (object["timestamp"].get(value) || value.is_null()) return std::nullopt;
  std::string_view text;
  if (!value.get(text)) return std::string(text.substr(0, 64));
  // A number is written back out by simdjson::minify rather than kept byte for byte.
  if (value.is_number()) return simdjson::minify(value);
  return std::nullopt;
}

std::optional<std::string> user_id_of(const std::optional<Caller>& caller) {
  if (!caller) return std::nullopt;
  return caller->user_id;
}

// What one report may hold: a page's error with its stacks, or one measurement. Anyone may post
// them, so each is small, each client's are throttled, and the anonymous ones all together too.
constexpr size_t kMaxReportBytes = 32 * 1024;
constexpr size_t kMaxMessageBytes = 4096;
constexpr size_t kMaxStackBytes = 12 * 1024;
constexpr size_t kMaxUrlBytes = 2048;
constexpr size_t kMaxUserAgentBytes = 512;
constexpr size_t kMaxMetricIdBytes = 128;
constexpr size_t kMaxMetadataMembers = 32;
constexpr size_t kMaxMetadataBytes = 4096;

// The parser stays in the report because `body` points into the parser's memory and is valid only
// while that parser lives and parses nothing else.
struct Report {
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  std::optional<std::string> user_id;  // the reporter, when signed in
  size_t bytes = 0;                    // of the request's body
};

// A report's body, once its size and its client's allowances (the signed-in user's, else the
// address's) of reports and of bytes admit it; false once a refusal has been sent.
bool read_report(Service& service, const httplib::Request& request, httplib::Response& response,
                 Report& report) {
  // Size is checked before any session lookup, throttling or parsing, so an oversized body costs
  // none of them.
  if (request.body.size() > kMaxReportBytes) {
    send_error(response, 413,
               "A report may hold at most " + std::to_string(kMaxReportBytes) + " bytes");
    return false;
  }
  // No `unavailable` flag is passed: a session that cannot be checked is treated as anonymous and
  // throttled by address.
  report.user_id = user_id_of(cookie_caller(service, request));
  report.bytes = request.body.size();
  // The prefixes keep a user id and an address in separate buckets even if their texts were equal.
  const std::string client =
      report.user_id ? "user " + *report.user_id : "address " + request.remote_addr;
  // The report count is charged first. When the byte allowance then refuses, that count is given
  // back, so the refused report does not keep it.
  auto wait = service.telemetry_reports.take(client);
  if (wait == wait.zero()) {
    wait = service.telemetry_bytes.take(client, static_cast<double>(report.bytes));
    if (wait > wait.zero()) service.telemetry_reports.give_back(client);
  }
  if (wait > wait.zero()) {
    send_throttled(response, wait, "Too many reports; try again later");
    return false;
  }
  // Parsing comes last, only after both allowances have admitted the body.
  return read_object(request, response, report.parser, report.body);
}

// Stores one report row: `insert` names the table and its columns, and `row` is the select list
// of their values, which takes the reporter's id (or null) as $1, then `values`, then the
// client's timestamp. Anonymous and signed-in reports each are stored only within the allowance
// their kind shares, and under their cap: anonymous ones while all rows are under it, signed-in
// ones while their own rows are under their share of it, so that neither kind can shut the
// other out.
void store_report(Service& service, httplib::Response& response, std::string_view insert,
                  std::string_view row, SqlParams values, const Report& report) {
  const bool anonymous = !report.user_id;
  SharedTelemetryAllowance& shared =
      anonymous ? service.anonymous_telemetry : service.signed_in_telemetry;
  // The shared allowance is charged by the body's byte count before any database work.
  if (const auto wait = shared.take(report.bytes); wait > wait.zero()) {
    return send_throttled(response, wait, "Too many reports; try again later");
  }
  const int64_t cap = anonymous ? service.settings.anonymous_telemetry.max_stored_bytes
                                : service.settings.signed_in_telemetry.max_stored_bytes;
  // Parameter numbering for an error report: five values plus the user id in front make six ($1 to
  // $6), the timestamp is $7 and the cap $8, so `limit` is "$8::bigint".
  values.insert(values.begin(), report.user_id);
  values.push_back(timestamp_text(report.body));
  // A cap of zero or less binds null, so the where clause is always true and the row is stored
  // whatever the usage.
  values.push_back(cap > 0 ? std::optional(std::to_string(cap)) : std::nullopt);
  const std::string limit = "$" + std::to_string(values.size()) + "::bigint";
  std::string sql(insert);
  sql += " select ";
  sql += row;
  // Anonymous reports are measured against the bytes column of public.telemetry_usage, signed-in
  // ones against signed_in_bytes; the row is inserted only while that value is under the cap.
  sql += " where " + limit + " is null or (select ";
  sql += anonymous ? "bytes" : "signed_in_bytes";
  sql += " from public.telemetry_usage) < " + limit;
  auto lease = service.pool.acquire();
  auto stored = lease.exec(sql, values);
  if (!stored.ok()) return send_database_error(response, stored.error());
  // Old rows are swept every hour; only that makes room under the cap.
  if (stored.affected() == 0) {
    return send_throttled(response, std::chrono::hours(1), "Too many reports; try again later");
  }
  // Success answers 204 with no body.
  response.status = 204;
}

void post_error_report(Service& service, const httplib::Request& request,
                       httplib::Response& response) {
  Report report;
  if (!read_report(service, request, response, report)) return;
  std::optional<std::string> message, stack, component_stack, url, user_agent;
  std::string problem;
  const simdjson::dom::element body = report.body;
  // Fields are checked in order and the first failure's text is sent; all five may be absent.
  if (!optional_text(body, "message", message, problem, kMaxMessageBytes) ||
      !optional_text(body, "stack", stack, problem, kMaxStackBytes) ||
      !optional_text(body, "componentStack", component_stack, problem, kMaxStackBytes) ||
      !optional_text(body, "url", url, problem, kMaxUrlBytes) ||
      !optional_text(body, "userAgent", user_agent, problem, kMaxUserAgentBytes)) {
    return send_error(response, 400, problem);
  }
  // The five values bind to $2 to $6, in the column order given.
  store_report(service, response,
               "insert into public.error_reports (user_id, message, stack, component_stack, url, "
               "user_agent, client_timestamp)",
               "$1::uuid, $2, $3, $4, $5, $6, $7",
               {message, stack, component_stack, url, user_agent}, report);
}

// A finite number at `key`.
std::optional<double> number_member(simdjson::dom::element object, std::string_view key) {
  double value = 0;
  // Missing keys, non-numbers, NaN and infinities give nothing.
  if (object[key].get(value) || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string number_text(double value) {
  std::string out;
  // json::append_f64 gives the text that is bound and then cast to float8 in SQL.
  json::append_f64(out, value);
  return out;
}

void post_vital(Service& service, const httplib::Request& request, httplib::Response& response) {
  Report report;
  if (!read_report(service, request, response, report)) return;
  const simdjson::dom::element body = report.body;
  const auto name = string_member(body, "name");
  const auto value = number_member(body, "value");
  const auto rating = string_member(body, "rating");
  // The name must be 1 to 64 bytes. The value and rating are checked after it, so the first bad
  // field decides the message.
  if (!name || name->empty() || name->size() > 64) {
    return send_error(response, 400, "name must be a metric name");
  }
  if (!value) return send_error(response, 400, "value must be a finite number");
  // Only the three listed rating words are taken, compared exactly.
  if (!rating || (*rating != "good" && *rating != "needs-improvement" && *rating != "poor")) {
    return send_error(response, 400, "rating must be good, needs-improvement or poor");
  }
  std::optional<std::string> id, url;
  std::string problem;
  if (!optional_text(body, "id", id, problem, kMaxMetricIdBytes) ||
      !optional_text(body, "url", url, problem, kMaxUrlBytes)) {
    return send_error(response, 400, problem);
  }
  store_report(service, response,
               "insert into public.web_vitals (user_id, metric_name, metric_value, metric_rating, "
               "metric_id, url, client_timestamp)",
               "$1::uuid, $2, $3::float8, $4, $5, $6, $7",
               {*name, number_text(*value), *rating, id, url}, report);
}

std::optional<int> bounded_param(const httplib::Request& request, const std::string& key,
                                 int fallback, int low, int high) {
  // An absent parameter gives the fallback. A present one gives nothing when it is empty, out of
  // range, has trailing characters or overflows an int. For example, days=30 gives 30, while
  // days=0 and days=7d give nothing.
  if (!request.has_param(key)) return fallback;
  const std::string text = request.get_param_value(key);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

// The history is every user's page loads together, and only what the diagnostics page shows:
// which metric and its rating. Page addresses, users and times stay with the service, so nothing
// tells who loaded which page when.
void get_vitals(Service& service, const httplib::Request& request, httplib::Response& response) {
  // require_caller has already answered 401 or 503 when it returns nothing.
  if (!require_caller(service, request, response)) return;
  const auto days = bounded_param(request, "days", 7, 1, 365);
  const auto limit = bounded_param(request, "limit", 1000, 1, 10000);
  if (!days) return send_error(response, 400, "days must be a whole number from 1 to 365");
  if (!limit) return send_error(response, 400, "limit must be a whole number from 1 to 10000");
  auto lease = service.pool.acquire();
  // $1 bounds the window in days. `limit` applies only to the newest-first list of name and
  // rating; the averages and the 50th, 75th and 95th percentiles cover every row in the window.
  // coalesce makes an empty window give [] and {}, and the whole result comes back as one text
  // cell.
  auto history = lease.exec(
      "with recent as (select * from public.web_vitals "
      "  where recorded_at > now() - make_interval(days => $1::int)) "
      "select json_build_object("
      " 'metrics', coalesce((select json_agg(m) from (select metric_name, metric_rating "
      "   from recent order by recorded_at desc, id desc limit $2::int) m), '[]'::json),"
      " 'aggregates', coalesce((select json_object_agg(metric_name, json_build_object("
      "   'avg', avg, 'p50', p50, 'p75', p75, 'p95', p95) order by metric_name) from ("
      "   select metric_name, avg(metric_value) as avg,"
      "     percentile_cont(0.5) within group (order by metric_value) as p50,"
      "     percentile_cont(0.75) within group (order by metric_value) as p75,"
      "     percentile_cont(0.95) within group (order by metric_value) as p95"
      "   from recent group by metric_name) a), '{}'::json))::text",
      {std::to_string(*days), std::to_string(*limit)});
  if (!history.ok()) return send_database_error(response, history.error());
  send_json(response, 200, std::string(history.text(0, 0)));
}

// Metadata is one object of a few members, as the pages send it.
bool read_metadata(simdjson::dom::element body, std::optional<std::string>& metadata,
                   httplib::Response& response) {
  simdjson::dom::element value;
  if (body["metadata"].get(value) || value.is_null()) return true;
  simdjson::dom::object members;
  // The member count is checked before minifying, so an object of 33 members is refused without
  // serialising it; a non-object gets the same message.
  if (value.get(members) || members.size() > kMaxMetadataMembers) {
    send_error(response, 400,
               "metadata must be an object of at most " + std::to_string(kMaxMetadataMembers) +
                   " members");
    return false;
  }
  metadata = simdjson::minify(value);
  // The length limit applies to the minified text, not to the text as sent.
  if (metadata->size() > kMaxMetadataBytes) {
    send_error(response, 400,
               "metadata is too long (at most " + std::to_string(kMaxMetadataBytes) + " bytes)");
    return false;
  }
  return true;
}

void post_performance(Service& service, const httplib::Request& request,
                      httplib::Response& response) {
  Report report;
  if (!read_report(service, request, response, report)) return;
  const simdjson::dom::element body = report.body;
  const auto type = string_member(body, "type");
  const auto name = string_member(body, "name");
  const auto value = number_member(body, "value");
  // type must be 1 to 32 bytes and name 1 to 256, both measured in bytes.
  if (!type || type->empty() || type->size() > 32) {
    return send_error(response, 400, "type must be a short string");
  }
  if (!name || name->empty() || name->size() > 256) {
    return send_error(response, 400, "name must be a string of at most 256 characters");
  }
  if (!value) return send_error(response, 400, "value must be a finite number");
  std::optional<std::string> url, metadata;
  std::string problem;
  if (!optional_text(body, "url", url, problem, kMaxUrlBytes)) {
    return send_error(response, 400, problem);
  }
  // read_metadata sends its own 400 when it refuses.
  if (!read_metadata(body, metadata, response)) return;
  // metadata is bound as minified JSON text and cast to jsonb; when absent it binds null.
  store_report(service, response,
               "insert into public.performance_metrics (user_id, type, name, value, metadata, url, "
               "client_timestamp)",
               "$1::uuid, $2, $3, $4::float8, $5::jsonb, $6, $7",
               {*type, *name, number_text(*value), metadata, url}, report);
}

// ---- Token-refresh relay

void refresh_storage_token(Service& service, const httplib::Request& request,
                           httplib::Response& response) {
  // Only a signed-in caller may relay. The body must be a JSON change, which read_json_change
  // enforces with 415 or 400.
  if (!require_caller(service, request, response)) return;
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_json_change(request, response, parser, body)) return;
  const auto provider = string_member(body, "provider");
  const auto refresh_token = string_member(body, "refresh_token");
  if (!provider || (*provider != "box" && *provider != "dropbox")) {
    return send_error(response, 400, "provider must be box or dropbox");
  }
  if (!refresh_token || refresh_token->empty()) {
    return send_error(response, 400, "refresh_token is required");
  }
  const TokenRelay& relay = *provider == "box" ? service.settings.box : service.settings.dropbox;
  // Missing client credentials are a server setting, hence 503 rather than a client error.
  if (relay.client_id.empty() || relay.client_secret.empty()) {
    return send_error(response, 503,
                      "Token refresh for " + *provider + " is not configured on this server");
  }
  const auto origin = url_origin(relay.token_url);
  if (!origin) return send_error(response, 503, "The " + *provider + " token URL is not valid");
  // The request path is what follows the origin in token_url; a URL that is only an origin posts
  // to "/".
  const std::string path = relay.token_url.substr(origin->size());
  httplib::Client client(*origin);
  // httplib takes these in seconds: 10 to connect, 15 to read.
  client.set_connection_timeout(10);
  client.set_read_timeout(15);
  // httplib sends Params as a form-encoded POST; the client secret goes only to the provider and
  // never into the answer.
  const httplib::Params form{{"grant_type", "refresh_token"},
                             {"refresh_token", *refresh_token},
                             {"client_id", relay.client_id},
                             {"client_secret", relay.client_secret}};
  auto answer = client.Post(path.empty() ? "/" : path, form);
  // Transport failures and refusals both answer 502 and are logged; only the provider's status is
  // passed on, never its body.
  if (!answer) {
    log(LogLevel::warn, kLogTargetBackend, "[MORV] {} token service unreachable: {}", *provider,
        httplib::to_string(answer.error()));
    return send_error(response, 502, "The " + *provider + " token service could not be reached");
  }
  simdjson::dom::parser answer_parser;
  simdjson::dom::element tokens;
  const bool parsed = parse_json(answer_parser, answer->body, tokens);
  // A body that does not parse leaves both fields empty, which the next check turns into a
  // refusal.
  const auto access_token = parsed ? string_member(tokens, "access_token") : std::nullopt;
  const auto expires_in = parsed ? number_member(tokens, "expires_in") : std::nullopt;
  if (answer->status < 200 || answer->status > 299 || !access_token || !expires_in) {
    log(LogLevel::warn, kLogTargetBackend, "[MORV] {} token service refused a refresh: {}",
        *provider, answer->status);
    return send_error(response, 502,
                      "The " + *provider + " token service refused the refresh (status " +
                          std::to_string(answer->status) + ")");
  }
  // The answer is rebuilt from the checked fields only: access_token, expires_in, a rotated
  // refresh_token for box alone, and token_type, always "bearer" whatever the provider sent.
  std::string out = "{";
  json::append_string_member(out, "access_token", *access_token);
  out += R"(,"expires_in":)";
  out += number_text(*expires_in);
  if (const auto rotated = string_member(tokens, "refresh_token"); rotated && *provider == "box") {
    out += ',';
    json::append_string_member(out, "refresh_token", *rotated);
  }
  out += R"(,"token_type":"bearer"})";
  send_json(response, 200, std::move(out));
}

}  // namespace

// Deletes rows older than the retention setting from each telemetry table in batches, through one
// lease. A failure in one table is logged and the next table is still tried; `stop` is handed to
// delete_in_batches.
void sweep_old_telemetry(Service& service, const std::stop_token& stop) {
  const std::string days = std::to_string(service.settings.telemetry_retention_days);
  auto lease = service.pool.acquire();
  const std::pair<std::string_view, std::string_view> tables_and_times[] = {
      {"public.error_reports", "received_at"},
      {"public.web_vitals", "recorded_at"},
      {"public.performance_metrics", "recorded_at"},
  };
  for (const auto& [table, time] : tables_and_times) {
    const auto swept = delete_in_batches(
        lease, table, std::string(time) + " < now() - make_interval(days => $1::int)", {days},
        stop);
    if (const auto* error = std::get_if<SqlError>(&swept)) {
      log(LogLevel::warn, kLogTargetBackend, "[MORV] old telemetry could not be deleted: {}",
          error->message);
    }
  }
}

void register_api_routes(httplib::Server& server, Service& service) {
  using Handler = void (*)(Service&, const httplib::Request&, httplib::Response&);
  // Each route captures `service` by reference, so the service must outlive the server's handling
  // of requests.
  auto bind = [&service](Handler handler) {
    return [&service, handler](const httplib::Request& q, httplib::Response& r) {
      handler(service, q, r);
    };
  };
  server.Post("/api/errors", bind(post_error_report));
  server.Post("/api/analytics/vitals", bind(post_vital));
  server.Get("/api/analytics/vitals", bind(get_vitals));
  server.Post("/api/analytics/performance", bind(post_performance));
  server.Post("/api/vdr/token-refresh", bind(refresh_storage_token));
}

}  // namespace morv::backend

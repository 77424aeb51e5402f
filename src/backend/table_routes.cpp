/*
 * Serves the table API for each request routed to /rest/v1/<table>: a TableRequest looks up the
 * table's columns, identifies the caller from the bearer token, parses the query string and runs
 * the method's SQL in one transaction. That transaction first sets the caller's role and user id.
 * Every statement wraps its rows in to_json, so each result is one column of JSON text that is
 * passed through as it is. Query, auth and database refusals all leave through send_table_error in
 * one JSON shape. The Prefer header and an object media type in Accept decide whether rows are
 * returned or counted, and whether exactly one row is required.
 */
#include <algorithm>

#include "backend/routes.h"
#include "backend/table_query.h"
#include "support/json_write.h"
#include "support/log.h"

namespace morv::backend {

namespace {

// An Accept value starting with this asks for a single JSON object instead of an array; it is also
// the content type of that answer.
constexpr std::string_view kObjectMediaType = "application/vnd.pgrst.object+json";

// An empty text counts as absent, so an error whose details are "" is sent as "details":null, not
// as an empty string.
void append_nullable_member(std::string& out, std::string_view key, std::string_view text) {
  json::append_key(out, key);
  if (text.empty()) {
    out += "null";
  } else {
    json::append_string(out, text);
  }
}

// Members always go out in the order code, details, hint, message; hint is always null.
void send_table_error(httplib::Response& response, const TableError& error) {
  std::string body = "{";
  json::append_string_member(body, "code", error.code);
  body += ',';
  append_nullable_member(body, "details", error.details);
  body += R"(,"hint":null,)";
  json::append_string_member(body, "message", error.message);
  body += '}';
  send_json(response, error.status, std::move(body));
}

// Checks run in order, so 23505 and 23503 get 409 before the broader "23" prefix turns every other
// 23xxx into 400. A permission failure is 403 for a signed-in caller and 401 for an anonymous one.
// Any state not matched gets 500.
int status_of(const SqlError& error, bool signed_in) {
  const std::string& state = error.sqlstate;
  if (state == "23505" || state == "23503") return 409;
  if (state == "42501") return signed_in ? 403 : 401;
  if (state == "57014") return 504;
  if (state.starts_with("08")) return 503;
  if (state.starts_with("22") || state.starts_with("23") || state == "42703" || state == "42804") {
    return 400;
  }
  return 500;
}

// Only outcomes of 500 and above are logged. The SQLSTATE becomes the error's code and the
// database's detail becomes its details.
void send_sql_error(httplib::Response& response, const SqlError& error, bool signed_in) {
  const int status = status_of(error, signed_in);
  if (status >= 500) {
    log(LogLevel::error, kLogTargetBackend, "[MORV] table query failed: {} {}", error.sqlstate,
        error.message);
  }
  send_table_error(response, {status, error.sqlstate, error.message, error.detail});
}

// representation: send the written rows back in the body; count: put an exact total in
// Content-Range.
struct Preferences {
  bool representation = false;
  bool count = false;
};

// Reads every Prefer header value and splits each on commas, trimming spaces around each token.
// For return= the last token wins, so "return=representation, return=minimal" ends minimal. Any
// count= token turns counting on, whatever its value; unknown tokens are ignored.
Preferences read_preferences(const httplib::Request& request) {
  Preferences prefs;
  const size_t values = request.get_header_value_count("Prefer");
  for (size_t i = 0; i < values; ++i) {
    const std::string header = request.get_header_value("Prefer", i);
    size_t start = 0;
    while (start < header.size()) {
      // find gives npos after the last comma, and min clamps it to the header's end. Example "a,
      // b": the first token is "a" and start becomes 2; the second is " b", trimmed to "b"; start
      // then becomes 5, past the size, and the loop ends.
      size_t end = std::min(header.find(',', start), header.size());
      std::string_view token(header.data() + start, end - start);
      while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
      while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
      if (token == "return=representation") prefs.representation = true;
      if (token == "return=minimal") prefs.representation = false;
      if (token.starts_with("count=")) prefs.count = true;
      start = end + 1;
    }
  }
  return prefs;
}

// Each row's first column is already JSON text, so rows are joined into an array unchanged; zero
// rows give "[]".
std::string join_rows(const SqlResult& rows) {
  std::string out = "[";
  for (int i = 0; i < rows.rows(); ++i) {
    if (i) out += ',';
    out += rows.text(i, 0);
  }
  out += ']';
  return out;
}

// Used wherever an object was demanded but the row count is not 1; the actual count goes into
// details.
TableError single_row_error(int rows) {
  return {406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
          "The result contains " + std::to_string(rows) + " rows"};
}

// Keys of an insert or update body, each one a column of the table.
std::variant<std::vector<std::string>, TableError> body_columns(
    std::string_view table, simdjson::dom::element body, const std::vector<std::string>& columns,
    bool allow_array) {
  // keys keeps the first-seen order across every object, without duplicates; for example
  // [{"a":1},{"b":2,"a":3}] gives a, b. This order becomes the SQL column list.
  std::vector<std::string> keys;
  auto add_object = [&](simdjson::dom::object object) -> std::optional<TableError> {
    for (auto field : object) {
      // A key that is not a column of the table rejects the whole body before any SQL is built, so
      // only known names reach quote_identifier.
      if (std::find(columns.begin(), columns.end(), field.key) == columns.end()) {
        return TableError{400, "PGRST204",
                          "Could not find the '" + std::string(field.key) + "' column of '" +
                              std::string(table) + "' in the schema cache",
                          ""};
      }
      if (std::find(keys.begin(), keys.end(), field.key) == keys.end()) {
        keys.emplace_back(field.key);
      }
    }
    return std::nullopt;
  };
  simdjson::dom::object object;
  simdjson::dom::array array;
  // simdjson's get returns an error code that is false on success, so this branch is taken when
  // the body is an object.
  if (!body.get(object)) {
    if (auto error = add_object(object)) return *error;
  } else if (allow_array && !body.get(array)) {
    for (auto item : array) {
      if (item.get(object)) return TableError{400, "PGRST102", "All object keys must match", ""};
      if (auto error = add_object(object)) return *error;
    }
  } else {
    // Scalars are refused here, and so are arrays when allow_array is false.
    return TableError{400, "PGRST102", "Empty or invalid json", ""};
  }
  return keys;
}

// One per HTTP request, built and run inside the handler call, so the request and response
// references outlive it. run() fills table_, columns_, caller_, query_, single_ and prefs_ in that
// order, before any method handler reads them.
class TableRequest {
 public:
  TableRequest(Service& service, const httplib::Request& request, httplib::Response& response)
      : service_(service), request_(request), response_(response) {}

  void run() {
    // The route's single capture group is the table name.
    table_ = request_.matches[1];
    const auto columns = service_.tables.find(table_);
    if (columns == service_.tables.end()) {
      return send_table_error(
          response_, {404, "PGRST205",
                      "Could not find the table 'public." + table_ + "' in the schema cache", ""});
    }
    // Holds a pointer into service_.tables rather than a copy of the column list.
    columns_ = &columns->second;
    // identify has already sent its own error response when it returns false.
    if (!identify()) return;
    auto parsed = parse_table_query(table_, request_.params, *columns_);
    if (auto* error = std::get_if<TableError>(&parsed)) return send_table_error(response_, *error);
    query_ = std::get<TableQuery>(std::move(parsed));
    // A prefix match, so parameters after the media type, such as a charset, still select object
    // mode.
    single_ = request_.get_header_value("Accept").starts_with(kObjectMediaType);
    prefs_ = read_preferences(request_);

    auto lease = service_.pool.acquire();
    Transaction tx(lease);
    if (!tx.begun()) return send_sql_error(response_, tx.begin_error(), signed_in());
    // The request runs as the caller: row-level security sees their id and role.
    auto scoped = tx.exec(
        "select set_config('role', $1, true), set_config('request.jwt.claim.sub', $2, true), "
        "set_config('statement_timeout', '5000', true)",
        {signed_in() ? "authenticated" : "anon", caller_ ? caller_->user_id : ""});
    // A failure to set the role or user id is reported before any table statement runs. The 5000
    // ms statement_timeout bounds each later statement in this transaction.
    if (!scoped.ok()) return send_sql_error(response_, scoped.error(), signed_in());
    // HEAD takes the same read path as GET. Every method not named here takes the delete path.
    if (request_.method == "GET" || request_.method == "HEAD") return select(tx);
    if (request_.method == "POST") return insert(tx);
    if (request_.method == "PATCH") return update(tx);
    return remove(tx);
  }

 private:
  // True once identify has stored a Caller.
  bool signed_in() const { return caller_.has_value(); }

  // A user's access token makes the request theirs; the anonymous key alone makes it anonymous.
  bool identify() {
    // With no token, or exactly the anon key, caller_ stays empty and the request continues
    // anonymously; any other token must authenticate.
    const std::string token = bearer_token(request_);
    if (token.empty() || token == service_.settings.anon_key) return true;
    auto caller = authenticate(service_, token);
    if (auto* failure = std::get_if<AuthFailure>(&caller)) {
      // Here authentication itself failed rather than rejecting the token, so the answer is 503
      // instead of 401.
      if (failure->code == "unexpected_failure") {
        send_table_error(response_, {503, "PGRST000", failure->message, ""});
        return false;
      }
      // Expiry is detected by the word "expired" in the failure message, which is then replaced by
      // a fixed text.
      const bool expired = failure->message.find("expired") != std::string::npos;
      send_table_error(response_, {401, expired ? "PGRST303" : "PGRST301",
                                   expired ? "JWT expired" : failure->message, ""});
      return false;
    }
    caller_ = std::get<Caller>(std::move(caller));
    return true;
  }

  // Filter values travel in params; only the parsed limit and offset numbers are written into the
  // SQL text. The inner query is aliased _r, so to_json(_r) gives each row as an object of just
  // the selected columns.
  void select(Transaction& tx) {
    SqlParams params;
    const std::string where = where_clause(query_.filters, params);
    std::string sql = "select to_json(_r)::text from (select " + select_list(query_.columns) +
                      " from public." + quote_identifier(table_) + " as _t" + where +
                      order_clause(query_.orders);
    if (query_.limit) sql += " limit " + std::to_string(*query_.limit);
    if (query_.offset) sql += " offset " + std::to_string(*query_.offset);
    sql += ") _r";
    auto rows = tx.exec(sql, params);
    if (!rows.ok()) return send_sql_error(response_, rows.error(), signed_in());
    // "*" means not counted. The count reuses the same where text and params, without limit or
    // offset, so it totals every matching row.
    std::string total = "*";
    if (prefs_.count) {
      auto counted = tx.exec(
          "select count(*) from public." + quote_identifier(table_) + " as _t" + where, params);
      if (!counted.ok()) return send_sql_error(response_, counted.error(), signed_in());
      total = std::string(counted.text(0, 0));
    }
    // Committed only after both statements have succeeded.
    tx.commit();
    const uint64_t first = query_.offset.value_or(0);
    response_.set_header(
        "Content-Range",
        rows.rows() == 0
            ? "*/" + total
            : std::to_string(first) + "-" + std::to_string(first + rows.rows() - 1) + "/" + total);
    answer(rows, 200);
  }

  void insert(Transaction& tx) {
    simdjson::dom::parser parser;
    simdjson::dom::element body;
    // Unparseable or empty bodies are refused before column checks.
    if (!parse_json(parser, request_.body, body)) {
      return send_table_error(response_, {400, "PGRST102", "Empty or invalid json", ""});
    }
    auto keys = body_columns(table_, body, *columns_, true);
    if (auto* error = std::get_if<TableError>(&keys)) return send_table_error(response_, *error);
    simdjson::dom::array listed;
    // An empty array returns before any SQL is built, so it writes nothing.
    if (!body.get(listed) && listed.size() == 0) return insert_nothing();
    const auto& names = std::get<std::vector<std::string>>(keys);
    // A single object is wrapped as a one-element array, so both shapes go through
    // jsonb_populate_recordset.
    const std::string rows_json = body.is_array() ? request_.body : "[" + request_.body + "]";
    std::string list;
    // The same quoted list names the insert's columns and the fields selected from the recordset.
    // Only keys present in the body are written, and other columns take their defaults.
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + quote_identifier(name);
    const std::string target = "public." + quote_identifier(table_);
    // With no keys at all, the default-values form is used and inserts one row.
    const std::string sql =
        names.empty()
            ? "with _w as (insert into " + target + " as _t default values returning " +
                  select_list(query_.columns) + ") select to_json(_w)::text from _w"
            : "with _w as (insert into " + target + " as _t (" + list + ") select " + list +
                  " from jsonb_populate_recordset(null::" + target + ", $1::jsonb) returning " +
                  select_list(query_.columns) + ") select to_json(_w)::text from _w";
    // The whole body is the one parameter, cast to jsonb in SQL.
    auto rows = names.empty() ? tx.exec(sql) : tx.exec(sql, {rows_json});
    if (!rows.ok()) return send_sql_error(response_, rows.error(), signed_in());
    // Inserts answer 201 whether or not rows are sent back.
    finish(tx, rows, 201);
  }

  // An empty list writes no row: not even one of defaults.
  void insert_nothing() {
    // When an object is demanded and rows are asked back, zero rows is the same single-row error
    // that finish gives.
    if (single_ && prefs_.representation) {
      return send_table_error(response_, single_row_error(0));
    }
    response_.set_header("Content-Range", "*/*");
    response_.status = 201;
    // The body "[]" is sent only when representation was asked; otherwise the answer is an empty
    // 201.
    if (prefs_.representation) response_.set_content("[]", "application/json; charset=utf-8");
  }

  void update(Transaction& tx) {
    simdjson::dom::parser parser;
    simdjson::dom::element body;
    if (!parse_json(parser, request_.body, body)) {
      return send_table_error(response_, {400, "PGRST102", "Empty or invalid json", ""});
    }
    auto keys = body_columns(table_, body, *columns_, false);
    if (auto* error = std::get_if<TableError>(&keys)) return send_table_error(response_, *error);
    const auto& names = std::get<std::vector<std::string>>(keys);
    // A body of {} changes nothing and answers 204 without touching the database, even when
    // representation was asked.
    if (names.empty()) {
      response_.status = 204;
      return;
    }
    // The body must be the first parameter because the statement refers to it as $1; filter values
    // are appended after it.
    SqlParams params{request_.body};
    std::string assignments;
    for (const auto& name : names) {
      // Each column is set from the same column of the one-row record _r, which is built from the
      // body, so only keys present in the body are assigned.
      assignments += (assignments.empty() ? "" : ", ") + quote_identifier(name) + " = _r." +
                     quote_identifier(name);
    }
    const std::string target = "public." + quote_identifier(table_);
    const std::string where = where_clause(query_.filters, params);
    // _r is joined to every row that matches the filters. With no filters the where text is empty,
    // and the update reaches every row the caller's role may update.
    const std::string sql = "with _w as (update " + target + " as _t set " + assignments +
                            " from jsonb_populate_record(null::" + target + ", $1::jsonb) as _r" +
                            where + " returning " + select_list(query_.columns) +
                            ") select to_json(_w)::text from _w";
    auto rows = tx.exec(sql, params);
    if (!rows.ok()) return send_sql_error(response_, rows.error(), signed_in());
    // With representation the changed rows come back as 200; without, the answer is an empty 204.
    finish(tx, rows, prefs_.representation ? 200 : 204);
  }

  void remove(Transaction& tx) {
    SqlParams params;
    // The same filter and returning shape as update, without a body parameter.
    const std::string where = where_clause(query_.filters, params);
    const std::string sql = "with _w as (delete from public." + quote_identifier(table_) +
                            " as _t" + where + " returning " + select_list(query_.columns) +
                            ") select to_json(_w)::text from _w";
    auto rows = tx.exec(sql, params);
    if (!rows.ok()) return send_sql_error(response_, rows.error(), signed_in());
    finish(tx, rows, prefs_.representation ? 200 : 204);
  }

  // A change asked to answer one object is undone unless it touched exactly one row.
  void finish(Transaction& tx, const SqlResult& rows, int status) {
    // Checked before commit, so a write with the wrong row count is never committed.
    if (single_ && prefs_.representation && rows.rows() != 1) {
      return send_table_error(response_, single_row_error(rows.rows()));
    }
    // A failed commit is reported like any other SQL error.
    if (auto committed = tx.commit(); !committed.ok()) {
      return send_sql_error(response_, committed.error(), signed_in());
    }
    response_.set_header("Content-Range", "*/*");
    // Without representation, no body is sent even though the rows were fetched.
    if (!prefs_.representation) {
      response_.status = status;
      return;
    }
    answer(rows, status);
  }

  // Reads reach the exactly-one check only here, after their commit. Writes were already checked
  // in finish.
  void answer(const SqlResult& rows, int status) {
    if (!single_) {
      response_.status = status;
      response_.set_content(join_rows(rows), "application/json; charset=utf-8");
      return;
    }
    if (rows.rows() != 1) return send_table_error(response_, single_row_error(rows.rows()));
    response_.status = status;
    // The single row's JSON text is sent as it is, with the object media type.
    response_.set_content(std::string(rows.text(0, 0)),
                          std::string(kObjectMediaType) + "; charset=utf-8");
  }

  Service& service_;
  const httplib::Request& request_;
  httplib::Response& response_;
  std::string table_;
  // Null until run finds the table.
  const std::vector<std::string>* columns_ = nullptr;
  std::optional<Caller> caller_;
  TableQuery query_;
  Preferences prefs_;
  bool single_ = false;
};

}  // namespace

// The handler captures service by reference, so the service must outlive the server.
void register_table_routes(httplib::Server& server, Service& service) {
  auto handler = [&service](const httplib::Request& request, httplib::Response& response) {
    TableRequest(service, request, response).run();
  };
  // Only table names of 1 to 63 letters, digits or underscores match the route; anything else
  // never reaches TableRequest.
  const std::string pattern = R"(/rest/v1/([A-Za-z0-9_]{1,63}))";
  server.Get(pattern, handler);
  server.Post(pattern, handler);
  server.Patch(pattern, handler);
  server.Delete(pattern, handler);
}

}  // namespace morv::backend

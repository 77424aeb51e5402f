/*
 * Builds the service's Settings from the environment and an optional KEY=VALUE file named by
 * MORV_BACKEND_CONFIG, where a set, non-empty environment value wins over the file's. Each key is
 * parsed and range-checked as it is read, and the first bad value ends loading with a message
 * naming that key; an absent key leaves the Settings default in place. Keys go in a fixed order:
 * base settings, traffic limits, flood limits, then the signed-in telemetry budget, whose
 * stored-bytes cap derives from the anonymous one. Last come the checks of required values and the
 * derived URLs, origins and host names.
 */
#include "backend/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>

namespace morv::backend {

namespace {

// A trailing CR is also dropped, so a file with CRLF line ends reads the same as one with LF ends.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::variant<std::map<std::string, std::string>, std::string> read_config_file(
    const std::string& path) {
  // Blank lines and those starting with "#" after trimming are skipped; any other line without "="
  // ends reading with its 1-based line number. The value is everything after the first "=", so it
  // may itself hold "=", and a later line for the same key replaces an earlier one.
  std::ifstream in(path);
  if (!in) return "cannot read the config file " + path;
  std::map<std::string, std::string> values;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
      return path + ":" + std::to_string(number) + ": expected KEY=VALUE";
    }
    values[std::string(trim(text.substr(0, eq)))] = std::string(trim(text.substr(eq + 1)));
  }
  return values;
}

std::string lower_case(std::string_view text) {
  std::string out;
  for (char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <typename Int>
bool parse_number(const std::string& text, Int& out, Int low, Int high) {
  Int value{};
  // from_chars takes no leading blank or "+" and must consume the whole text, so "80 " or "8O"
  // fail, and a value too large for Int fails through ec. On any failure out keeps what it held:
  // "70000" for a port bounded to 1..65535 leaves the default port.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

// A comma-separated list of origins, each checked by `parse`; nothing when one is not an origin.
std::optional<std::vector<std::string>> origin_list(
    std::string_view text, std::optional<std::string> (*parse)(std::string_view)) {
  std::vector<std::string> origins;
  while (!text.empty()) {
    // min turns npos into the text's end, so the last item needs no trailing comma. Empty items
    // are skipped, so "a,,b," gives two origins, and all-empty input gives an empty list, which
    // the callers treat like an unset key.
    const size_t comma = std::min(text.find(','), text.size());
    const std::string_view item = trim(text.substr(0, comma));
    text.remove_prefix(std::min(comma + 1, text.size()));
    if (item.empty()) continue;
    const auto origin = parse(item);
    if (!origin) return std::nullopt;
    origins.push_back(*origin);
  }
  return origins;
}

// The listening address with its port under every name that reaches it, and the public URL's.
std::vector<std::string> own_hosts(const Settings& settings, std::string_view public_origin) {
  // Each entry is host:port as a Host header would carry it. A loopback listener is listed under
  // both its numeric name and localhost, and a bare IPv6 literal gets brackets: host ::1 on port
  // 8080 gives "[::1]:8080" and "localhost:8080".
  const std::string port = ":" + std::to_string(settings.port);
  std::vector<std::string> hosts;
  const std::string host = lower_case(settings.host);
  if (host == "127.0.0.1" || host == "localhost") {
    hosts = {"127.0.0.1" + port, "localhost" + port};
  } else if (host == "::1" || host == "[::1]") {
    hosts = {"[::1]" + port, "localhost" + port};
  } else {
    hosts = {
        (host.find(':') != std::string::npos && !host.starts_with("[") ? "[" + host + "]" : host) +
        port};
  }
  // The public origin always holds "://" because url_origin built it, so what follows is its
  // authority, port included; it is appended unless a listening name already equals it.
  const std::string_view authority = public_origin.substr(public_origin.find("://") + 3);
  if (std::find(hosts.begin(), hosts.end(), authority) == hosts.end()) {
    hosts.emplace_back(authority);
  }
  return hosts;
}

// ---- Answers, telemetry and invitations

// `count` requests a period, as many at once; 0 switches the limit off.
RateLimit per_period(int count, double period_seconds) {
  // The burst equals the count and the refill spreads it over the period: 60 a minute gives a
  // burst of 60 and one token a second. A count of 0 gives a zero burst.
  return {static_cast<double>(count), count / period_seconds};
}

template <typename Get>
std::optional<std::string> load_traffic_limits(const Get& get, Settings& settings) {
  if (auto rate = get("MORV_BACKEND_ANSWER_BYTES_PER_SECOND");
      rate &&
      !parse_number<size_t>(*rate, settings.answer_bytes_per_second, 1024, size_t{1} << 30)) {
    return "MORV_BACKEND_ANSWER_BYTES_PER_SECOND must be from 1024 to 1073741824";
  }
  if (auto bytes = get("MORV_BACKEND_SEND_BUFFER_BYTES");
      bytes && !parse_number<size_t>(*bytes, settings.send_buffer_bytes, 1024, size_t{1} << 28)) {
    return "MORV_BACKEND_SEND_BUFFER_BYTES must be from 1024 to 268435456";
  }
  // Both unsent-answer bounds share one range, so one loop checks them through pointers into
  // settings.
  for (auto [name, bound] :
       {std::pair{"MORV_BACKEND_UNSENT_ANSWER_BYTES", &settings.unsent_answer_bytes},
        {"MORV_BACKEND_UNSENT_ANSWER_BYTES_PER_CLIENT",
         &settings.unsent_answer_bytes_per_client}}) {
    if (auto bytes = get(name);
        bytes && !parse_number<size_t>(*bytes, *bound, size_t{1} << 16, size_t{1} << 36)) {
      return std::string(name) + " must be from 65536 to 68719476736";
    }
  }
  // References let one loop write each count into its own Settings member; an absent key leaves
  // that member as it was.
  const struct {
    const char* name;
    double period_seconds;
    RateLimit& limit;
  } counts[] = {
      {"MORV_BACKEND_TELEMETRY_PER_MINUTE", 60, settings.telemetry_reports},
      {"MORV_BACKEND_INVITE_MAILS_PER_SENDER", 3600, settings.invite_mails_per_sender},
      {"MORV_BACKEND_INVITE_MAILS_PER_ADDRESS", 86400, settings.invite_mails_per_address},
  };
  for (const auto& count : counts) {
    int value = 0;
    if (auto text = get(count.name)) {
      if (!parse_number(*text, value, 0, 1000000)) {
        return std::string(count.name) + " must be a whole number from 0 to 1000000";
      }
      // MORV_BACKEND_INVITE_MAILS_PER_SENDER=10 gives a burst of 10 refilling at 10/3600 tokens a
      // second, one mail every six minutes.
      count.limit = per_period(value, count.period_seconds);
    }
  }
  // An allowance smaller than the largest report would refuse that report for ever.
  if (auto text = get("MORV_BACKEND_TELEMETRY_BYTES_PER_MINUTE")) {
    int bytes = 0;
    // 0 is accepted and passes through per_period as a zero burst; 32767 is refused by the floor.
    if (!parse_number(*text, bytes, 0, 1 << 30) || (bytes > 0 && bytes < 32768)) {
      return "MORV_BACKEND_TELEMETRY_BYTES_PER_MINUTE must be 0 or from 32768 to 1073741824";
    }
    settings.telemetry_bytes = per_period(bytes, 60);
  }
  if (auto days = get("MORV_BACKEND_TELEMETRY_RETENTION_DAYS");
      days && !parse_number(*days, settings.telemetry_retention_days, 1, 3650)) {
    return "MORV_BACKEND_TELEMETRY_RETENTION_DAYS must be a number of days from 1 to 3650";
  }
  return std::nullopt;
}

// ---- Many and slow clients

// `prefix`_ROWS_PER_MINUTE and `prefix`_BYTES_PER_MINUTE.
template <typename Get>
std::optional<std::string> load_telemetry_budget(const Get& get, const std::string& prefix,
                                                 TelemetryBudget& budget) {
  // Both keys are built from the prefix, so the anonymous and the signed-in budget share one
  // parser and one set of ranges. bytes_per_minute is written before the 32768 floor is checked,
  // but a value under it fails the whole load.
  if (auto rows = get(prefix + "_ROWS_PER_MINUTE");
      rows && !parse_number<size_t>(*rows, budget.rows_per_minute, 0, 1000000)) {
    return prefix + "_ROWS_PER_MINUTE must be from 0 to 1000000";
  }
  // A budget smaller than the largest report would refuse that report for ever.
  if (auto bytes = get(prefix + "_BYTES_PER_MINUTE");
      bytes && (!parse_number<size_t>(*bytes, budget.bytes_per_minute, 0, size_t{1} << 40) ||
                (budget.bytes_per_minute > 0 && budget.bytes_per_minute < 32768))) {
    return prefix + "_BYTES_PER_MINUTE must be 0 or from 32768";
  }
  return std::nullopt;
}

template <typename Get>
std::optional<std::string> load_flood_limits(const Get& get, Settings& settings) {
  // Connections per client may be 0, while waiting readers need at least one.
  if (auto count = get("MORV_BACKEND_CONNECTIONS_PER_CLIENT");
      count && !parse_number<size_t>(*count, settings.connections_per_client, 0, 100000)) {
    return "MORV_BACKEND_CONNECTIONS_PER_CLIENT must be from 0 to 100000";
  }
  if (auto count = get("MORV_BACKEND_WAITING_READERS");
      count && !parse_number<size_t>(*count, settings.waiting_readers, 1, 100000)) {
    return "MORV_BACKEND_WAITING_READERS must be from 1 to 100000";
  }
  if (auto bytes = get("MORV_BACKEND_WAITING_BYTES");
      bytes &&
      !parse_number<size_t>(*bytes, settings.waiting_bytes, size_t{1} << 20, size_t{1} << 34)) {
    return "MORV_BACKEND_WAITING_BYTES must be from 1048576 to 17179869184";
  }
  // The minimum body rate uses parse_rate_limit's COUNT/SECONDS form, read here as bytes over
  // seconds, or "off".
  if (auto rate = get("MORV_BACKEND_BODY_MIN_RATE")) {
    auto parsed = parse_rate_limit(*rate);
    if (!parsed) return "MORV_BACKEND_BODY_MIN_RATE must be BYTES/SECONDS or off";
    settings.body_min_rate = *parsed;
  }
  // The stored-bytes cap is read for the anonymous budget only; load_signed_in_telemetry derives
  // the signed-in cap from it, which is why the two run in this order.
  TelemetryBudget& budget = settings.anonymous_telemetry;
  if (auto problem = load_telemetry_budget(get, "MORV_BACKEND_ANONYMOUS_TELEMETRY", budget)) {
    return problem;
  }
  if (auto bytes = get("MORV_BACKEND_TELEMETRY_MAX_BYTES");
      bytes && !parse_number<int64_t>(*bytes, budget.max_stored_bytes, 0, int64_t{1} << 50)) {
    return "MORV_BACKEND_TELEMETRY_MAX_BYTES must be a number of bytes from 0";
  }
  return std::nullopt;
}

// After load_flood_limits: the signed-in users' cap is a share of the anonymous one.
template <typename Get>
std::optional<std::string> load_signed_in_telemetry(const Get& get, Settings& settings) {
  TelemetryBudget& budget = settings.signed_in_telemetry;
  if (auto problem = load_telemetry_budget(get, "MORV_BACKEND_SIGNED_IN_TELEMETRY", budget)) {
    return problem;
  }
  int64_t percent = 75;
  if (auto share = get("MORV_BACKEND_SIGNED_IN_TELEMETRY_SHARE");
      share && !parse_number<int64_t>(*share, percent, 1, 99)) {
    return "MORV_BACKEND_SIGNED_IN_TELEMETRY_SHARE must be a percentage from 1 to 99";
  }
  // An anonymous cap of 1000000 bytes with the default 75 percent gives 750000. The cap's bound of
  // 2^50 keeps the product, at most 99 times that, well within int64, and the share is recomputed
  // even when no share key is set.
  budget.max_stored_bytes = settings.anonymous_telemetry.max_stored_bytes * percent / 100;
  return std::nullopt;
}

}  // namespace

std::variant<Settings, std::string> load_settings(const Lookup& environment) {
  std::map<std::string, std::string> file;
  // An empty MORV_BACKEND_CONFIG counts as unset, so no file is read.
  if (auto path = environment("MORV_BACKEND_CONFIG"); path && !path->empty()) {
    auto read = read_config_file(*path);
    if (auto* error = std::get_if<std::string>(&read)) return *error;
    file = std::move(std::get<0>(read));
  }
  // An empty value in either source counts as absent, so an environment variable set to empty
  // falls through to the file's value, then to the default.
  auto get = [&](const std::string& name) -> std::optional<std::string> {
    if (auto value = environment(name); value && !value->empty()) return value;
    if (auto it = file.find(name); it != file.end() && !it->second.empty()) return it->second;
    return std::nullopt;
  };
  // Strings are copied unchecked; the required ones are verified after every key has been read.
  auto set = [&](const std::string& name, std::string& out) {
    if (auto value = get(name)) out = *value;
  };

  Settings settings;
  set("MORV_BACKEND_HOST", settings.host);
  if (auto port = get("MORV_BACKEND_PORT"); port && !parse_number(*port, settings.port, 1, 65535)) {
    return "MORV_BACKEND_PORT must be a port number";
  }
  set("MORV_BACKEND_DATABASE_URL", settings.database_url);
  set("MORV_BACKEND_JWT_SECRET", settings.jwt_secret);
  set("MORV_BACKEND_ANON_KEY", settings.anon_key);
  if (auto expiry = get("MORV_BACKEND_JWT_EXPIRY");
      expiry && !parse_number<int64_t>(*expiry, settings.access_token_seconds, 30, 604800)) {
    return "MORV_BACKEND_JWT_EXPIRY must be a number of seconds from 30 to 604800";
  }
  set("MORV_BACKEND_PUBLIC_URL", settings.public_url);
  set("MORV_BACKEND_OUTBOX", settings.outbox_path);
  set("MORV_BACKEND_WEB_ROOT", settings.web_root);
  set("MORV_BACKEND_SITE_URL", settings.site_url);
  // "on" and "off" match in any case; anything else fails instead of falling back to the default.
  if (auto confirmation = get("MORV_BACKEND_EMAIL_CONFIRMATION")) {
    const std::string value = lower_case(*confirmation);
    if (value != "on" && value != "off") {
      return "MORV_BACKEND_EMAIL_CONFIRMATION must be on or off";
    }
    settings.email_confirmation = value == "on";
  }
  // Each of the nine limits takes COUNT/SECONDS or "off"; the pointer pairs each key with its
  // member so one loop covers all of them.
  for (auto [name, limit] :
       {std::pair{"MORV_BACKEND_SIGN_IN_LIMIT", &settings.sign_in_limit},
        {"MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT", &settings.account_sign_in_limit},
        {"MORV_BACKEND_RECOVER_LIMIT", &settings.recover_limit},
        {"MORV_BACKEND_VERIFY_LIMIT", &settings.verify_limit},
        {"MORV_BACKEND_EMAIL_LIMIT", &settings.email_limit},
        {"MORV_BACKEND_MAILBOX_LIMIT", &settings.mailbox_limit},
        {"MORV_BACKEND_PASSWORD_CHANGE_LIMIT", &settings.password_change_limit},
        {"MORV_BACKEND_REFRESH_LIMIT", &settings.refresh_limit},
        {"MORV_BACKEND_SESSION_REFRESH_LIMIT", &settings.session_refresh_limit}}) {
    if (auto text = get(name)) {
      auto parsed = parse_rate_limit(*text);
      if (!parsed) return std::string(name) + " must be COUNT/SECONDS or off";
      *limit = *parsed;
    }
  }
  if (auto hashes = get("MORV_BACKEND_PASSWORD_HASHES");
      hashes && !parse_number<size_t>(*hashes, settings.password_hashes, 1, 64)) {
    return "MORV_BACKEND_PASSWORD_HASHES must be from 1 to 64";
  }
  for (auto [name, queue] :
       {std::pair{"MORV_BACKEND_PASSWORD_HASH_QUEUE", &settings.password_hash_queue},
        {"MORV_BACKEND_PASSWORD_HASH_OWN_QUEUE", &settings.password_hash_own_queue}}) {
    if (auto text = get(name); text && !parse_number<size_t>(*text, *queue, 0, 100000)) {
      return std::string(name) + " must be from 0 to 100000";
    }
  }
  if (auto wait = get("MORV_BACKEND_PASSWORD_HASH_WAIT_SECONDS");
      wait && !parse_number<int64_t>(*wait, settings.password_hash_wait_seconds, 1, 600)) {
    return "MORV_BACKEND_PASSWORD_HASH_WAIT_SECONDS must be from 1 to 600";
  }
  if (auto reuse = get("MORV_BACKEND_REFRESH_REUSE_SECONDS");
      reuse && !parse_number<int64_t>(*reuse, settings.refresh_reuse_seconds, 0, 600)) {
    return "MORV_BACKEND_REFRESH_REUSE_SECONDS must be from 0 to 600";
  }
  if (auto limit = get("MORV_BACKEND_MAX_BODY_BYTES");
      limit && !parse_number<size_t>(*limit, settings.max_body_bytes, 1024, size_t{64} << 20)) {
    return "MORV_BACKEND_MAX_BODY_BYTES must be from 1024 to 67108864";
  }
  set("MORV_BACKEND_BOX_CLIENT_ID", settings.box.client_id);
  set("MORV_BACKEND_BOX_CLIENT_SECRET", settings.box.client_secret);
  // The default token URL is stored before set runs, so the key replaces it only when given; the
  // same holds two lines below.
  settings.box.token_url = "https://api.box.com/oauth2/token";
  set("MORV_BACKEND_BOX_TOKEN_URL", settings.box.token_url);
  set("MORV_BACKEND_DROPBOX_APP_KEY", settings.dropbox.client_id);
  set("MORV_BACKEND_DROPBOX_APP_SECRET", settings.dropbox.client_secret);
  settings.dropbox.token_url = "https://api.dropboxapi.com/oauth2/token";
  set("MORV_BACKEND_DROPBOX_TOKEN_URL", settings.dropbox.token_url);

  // The loaders stop at their first problem, and the later ones read values the earlier ones
  // wrote.
  if (auto problem = load_traffic_limits(get, settings)) return *problem;
  if (auto problem = load_flood_limits(get, settings)) return *problem;
  if (auto problem = load_signed_in_telemetry(get, settings)) return *problem;

  // Required values are checked only after every key has parsed, so a range error is reported
  // before a missing value.
  if (settings.database_url.empty()) return "MORV_BACKEND_DATABASE_URL is not set";
  // The length counts the bytes of the secret text.
  if (settings.jwt_secret.size() < 32) {
    return "MORV_BACKEND_JWT_SECRET must be set to at least 32 characters";
  }
  if (settings.anon_key.empty()) return "MORV_BACKEND_ANON_KEY is not set";
  // Without a public URL the listening host and port stand in, over plain http.
  if (settings.public_url.empty()) {
    settings.public_url = "http://" + settings.host + ":" + std::to_string(settings.port);
  }
  // Trailing slashes are stripped so the stored URL ends at its last non-slash character.
  while (!settings.public_url.empty() && settings.public_url.back() == '/') {
    settings.public_url.pop_back();
  }
  // The public origin is the fallback for both origin lists and joins the own host names below.
  const auto public_origin = url_origin(settings.public_url);
  if (!public_origin) return "MORV_BACKEND_PUBLIC_URL must be an http or https URL";
  // An unset site URL takes the public URL, already stripped of trailing slashes, and must itself
  // have an http or https scheme.
  if (settings.site_url.empty()) settings.site_url = settings.public_url;
  if (!url_origin(settings.site_url)) return "MORV_BACKEND_SITE_URL must be an http or https URL";
  if (auto origins = get("MORV_BACKEND_REDIRECT_ORIGINS")) {
    // Redirect origins must be http or https, while allowed origins go through origin_of alone and
    // may carry any scheme it accepts.
    auto parsed = origin_list(*origins, url_origin);
    if (!parsed) return "MORV_BACKEND_REDIRECT_ORIGINS holds a value that is not an origin";
    settings.redirect_origins = std::move(*parsed);
  }
  if (settings.redirect_origins.empty()) settings.redirect_origins.push_back(*public_origin);
  if (auto origins = get("MORV_BACKEND_ALLOWED_ORIGINS")) {
    auto parsed = origin_list(*origins, origin_of);
    if (!parsed) return "MORV_BACKEND_ALLOWED_ORIGINS holds a value that is not an origin";
    settings.allowed_origins = std::move(*parsed);
  }
  if (settings.allowed_origins.empty()) {
    // With no allowed origins given, the app's own origin and the public one are allowed.
    settings.allowed_origins = {std::string(kAppOrigin), *public_origin};
  }
  settings.own_hosts = own_hosts(settings, *public_origin);
  return settings;
}

std::optional<RateLimit> parse_rate_limit(std::string_view text) {
  // "off" in any case, with blanks around it, gives the zero RateLimit. Otherwise COUNT/SECONDS,
  // each side trimmed, with the count from 1 to 1000000 and the seconds up to a week: "5/60" gives
  // a burst of 5 refilling at 5/60 of a token a second.
  if (lower_case(trim(text)) == "off") return RateLimit{};
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  int count = 0;
  int seconds = 0;
  if (!parse_number(std::string(trim(text.substr(0, slash))), count, 1, 1000000) ||
      !parse_number(std::string(trim(text.substr(slash + 1))), seconds, 1, 86400 * 7)) {
    return std::nullopt;
  }
  return RateLimit{static_cast<double>(count), static_cast<double>(count) / seconds};
}

std::optional<std::string> origin_of(std::string_view url) {
  // The scheme must be non-empty and may hold only letters, digits, "+", "." and "-"; it is
  // lowercased.
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  std::string origin;
  for (char c : url.substr(0, scheme_end)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') {
      return std::nullopt;
    }
    origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  origin += "://";
  const std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (authority.empty()) return std::nullopt;
  for (char c : authority) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']') {
      return std::nullopt;
    }
    origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return origin;
}

std::optional<std::string> url_origin(std::string_view url) {
  auto origin = origin_of(url);
  // Narrows origin_of to the two web schemes, so an origin with any other scheme gives nothing
  // here.
  if (!origin || !(origin->starts_with("http://") || origin->starts_with("https://"))) {
    return std::nullopt;
  }
  return origin;
}

}  // namespace morv::backend

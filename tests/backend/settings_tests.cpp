// The service's settings: required secrets, the file under the environment, and each limit's
// reading and checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "backend/settings.h"

namespace morv::backend {
namespace {

// A 32-character value, long enough for the JWT secret check, where the five-character "short" in
// the broken cases is rejected.
constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

// A lookup in `env`, which it keeps reading as it changes.
Lookup lookup_in(const std::map<std::string, std::string>& env) {
  // Captures `env` by reference, so every call reads the map as it is at that moment and the map
  // must outlive the returned Lookup; the first test relies on this when it edits `env` and reuses
  // one lookup.
  return [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    // An absent name gives nullopt, which differs from a name set to the empty string; the broken
    // case with an empty DATABASE_URL is therefore a value that is present but refused.
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
}

// The complaint about settings `env` with `name` set to `value`; empty when they load.
std::string complaint_with(std::map<std::string, std::string> env, const std::string& name,
                           const std::string& value) {
  // `env` arrives by value, so each broken case changes only its own copy and starts from the same
  // base map.
  env[name] = value;
  auto result = load_settings(lookup_in(env));
  // Returning "" on success makes the callers' find() yield npos, so a value that unexpectedly
  // loads fails their EXPECT_NE.
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
}

// The settings without which nothing loads.
std::map<std::string, std::string> required_settings() {
  // The same three names the first test's broken cases and its final erase show to be mandatory.
  return {{"MORV_BACKEND_DATABASE_URL", "host=x"},
          {"MORV_BACKEND_JWT_SECRET", std::string(kSecret)},
          {"MORV_BACKEND_ANON_KEY", "key"}};
}

// What `env` loads to; the test fails, and gets the defaults, when it does not load.
Settings loaded(const std::map<std::string, std::string>& env) {
  auto result = load_settings(lookup_in(env));
  // get_if yields null when the variant holds the complaint string instead of Settings.
  if (auto* settings = std::get_if<Settings>(&result)) return *settings;
  // ADD_FAILURE is non-fatal, so the calling test keeps running against default-constructed
  // Settings and reports its later mismatches too.
  ADD_FAILURE() << std::get<std::string>(result);
  return {};
}

TEST(Settings, NeedTheSecretsAndLetTheEnvironmentOverrideTheFile) {
  const std::string path = testing::TempDir() + "/backend.conf";
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    // The file mixes a '#' comment line, spaces around '=' and a bare 'key=value', and sets the
    // port only here while the anon key also comes from the environment.
    std::fputs("# local\nMORV_BACKEND_PORT = 6000\nMORV_BACKEND_ANON_KEY=from-file\n", file);
    // Closing flushes the text to disk before load_settings opens the file named by
    // MORV_BACKEND_CONFIG.
    std::fclose(file);
  }
  std::map<std::string, std::string> env{{"MORV_BACKEND_CONFIG", path},
                                         {"MORV_BACKEND_DATABASE_URL", "host=x"},
                                         {"MORV_BACKEND_JWT_SECRET", std::string(kSecret)},
                                         {"MORV_BACKEND_ANON_KEY", "from-env"}};
  // Reused by the loads below, which see each later edit to `env` through the captured reference.
  const Lookup lookup = lookup_in(env);
  auto loaded = load_settings(lookup);
  // The streamed complaint is evaluated only when the assertion fails, so std::get<std::string> is
  // never reached on a successful load.
  ASSERT_TRUE(std::holds_alternative<Settings>(loaded)) << std::get<std::string>(loaded);
  const auto& settings = std::get<Settings>(loaded);
  EXPECT_EQ(settings.port, 6000);
  // The key set in both places takes the environment's value, not the file's "from-file".
  EXPECT_EQ(settings.anon_key, "from-env");
  EXPECT_EQ(settings.public_url, "http://127.0.0.1:6000");
  EXPECT_EQ(settings.redirect_origins, std::vector<std::string>{"http://127.0.0.1:6000"});
  // Browsers may read the answers from the window's pages and from the service's own.
  EXPECT_EQ(settings.allowed_origins,
            (std::vector<std::string>{"morv://localhost", "http://127.0.0.1:6000"}));
  // The service accepts its own host with the port under both the numeric host and localhost.
  EXPECT_EQ(settings.own_hosts, (std::vector<std::string>{"127.0.0.1:6000", "localhost:6000"}));

  // Each row gives a setting, a value it must refuse, and text the complaint must contain. Among
  // them are a port above 65535, a count with no period ("30"), a zero period ("1/0") and a
  // relative site URL.
  const struct {
    const char* name;
    const char* value;
    const char* complaint;
  } broken[] = {
      {"MORV_BACKEND_JWT_SECRET", "short", "MORV_BACKEND_JWT_SECRET"},
      {"MORV_BACKEND_DATABASE_URL", "", "MORV_BACKEND_DATABASE_URL"},
      {"MORV_BACKEND_PORT", "70000", "MORV_BACKEND_PORT"},
      {"MORV_BACKEND_REDIRECT_ORIGINS", "javascript:alert(1)", "MORV_BACKEND_REDIRECT_ORIGINS"},
      {"MORV_BACKEND_ALLOWED_ORIGINS", "morv://localhost,*", "MORV_BACKEND_ALLOWED_ORIGINS"},
      {"MORV_BACKEND_EMAIL_CONFIRMATION", "maybe", "MORV_BACKEND_EMAIL_CONFIRMATION"},
      {"MORV_BACKEND_SIGN_IN_LIMIT", "30", "MORV_BACKEND_SIGN_IN_LIMIT"},
      {"MORV_BACKEND_EMAIL_LIMIT", "1/0", "MORV_BACKEND_EMAIL_LIMIT"},
      {"MORV_BACKEND_PASSWORD_HASHES", "0", "MORV_BACKEND_PASSWORD_HASHES"},
      {"MORV_BACKEND_PASSWORD_HASH_QUEUE", "-1", "MORV_BACKEND_PASSWORD_HASH_QUEUE"},
      {"MORV_BACKEND_PASSWORD_HASH_OWN_QUEUE", "x", "MORV_BACKEND_PASSWORD_HASH_OWN_QUEUE"},
      {"MORV_BACKEND_PASSWORD_HASH_WAIT_SECONDS", "0", "MORV_BACKEND_PASSWORD_HASH_WAIT_SECONDS"},
      {"MORV_BACKEND_SITE_URL", "/login", "MORV_BACKEND_SITE_URL"},
  };
  // Every case starts from the valid `env`, changes one name through complaint_with, and reports
  // that name when the setting loads anyway.
  for (const auto& c : broken) {
    EXPECT_NE(complaint_with(env, c.name, c.value).find(c.complaint), std::string::npos) << c.name;
  }
  // Guarded by default; a local single-user run turns confirmation off and lifts a limit.
  EXPECT_TRUE(settings.email_confirmation);
  // With no MORV_BACKEND_SITE_URL set, the site defaults to the public URL.
  EXPECT_EQ(settings.site_url, settings.public_url);
  EXPECT_EQ(settings.email_limit.burst, 1);
  EXPECT_EQ(settings.password_change_limit.burst, 5);
  EXPECT_EQ(settings.password_hash_queue, 64u);
  EXPECT_EQ(settings.password_hash_own_queue, 32u);
  EXPECT_EQ(settings.password_hash_wait_seconds, 20);
  // Upper-case "OFF" is accepted as false.
  env["MORV_BACKEND_EMAIL_CONFIRMATION"] = "OFF";
  // "off" loads as a burst of 0, which is how a disabled limit is represented.
  env["MORV_BACKEND_SIGN_IN_LIMIT"] = "off";
  // "5/10" reads as 5 per 10 seconds, giving a burst of 5 and a refill of 5 / 10 = 0.5 per second,
  // as the checks below show.
  env["MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT"] = "5/10";
  auto relaxed = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(relaxed));
  EXPECT_FALSE(std::get<Settings>(relaxed).email_confirmation);
  EXPECT_EQ(std::get<Settings>(relaxed).sign_in_limit.burst, 0);
  EXPECT_EQ(std::get<Settings>(relaxed).account_sign_in_limit.burst, 5);
  EXPECT_DOUBLE_EQ(std::get<Settings>(relaxed).account_sign_in_limit.per_second, 0.5);
  // A configured site and a public address of its own name this service too.
  env["MORV_BACKEND_ALLOWED_ORIGINS"] = " morv://localhost , HTTPS://Site.Example ";
  // The trailing slash and the scheme are dropped when this address joins own_hosts as
  // "auth.example", with no port added.
  env["MORV_BACKEND_PUBLIC_URL"] = "https://auth.example/";
  // An IPv6 host is bracketed before the port is appended, giving "[::1]:6000".
  env["MORV_BACKEND_HOST"] = "::1";
  auto configured = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(configured));
  EXPECT_EQ(std::get<Settings>(configured).allowed_origins,
            (std::vector<std::string>{"morv://localhost", "https://site.example"}));
  EXPECT_EQ(std::get<Settings>(configured).own_hosts,
            (std::vector<std::string>{"[::1]:6000", "localhost:6000", "auth.example"}));
  env.erase("MORV_BACKEND_ANON_KEY");
  // The config file also sets the anon key, so it has to go too; with both removed the key has no
  // source left.
  env.erase("MORV_BACKEND_CONFIG");
  EXPECT_TRUE(std::holds_alternative<std::string>(load_settings(lookup)));
}

// A bare count here means per minute, so 30 loads as a burst of 30 at 30 / 60 = 0.5 per second. A
// count of 0 turns that limit off.
TEST(Settings, TrafficLimitsAreCountsPerPeriodAndZeroSwitchesOneOff) {
  auto env = required_settings();
  env.insert({{"MORV_BACKEND_TELEMETRY_PER_MINUTE", "30"},
              {"MORV_BACKEND_INVITE_MAILS_PER_SENDER", "0"},
              {"MORV_BACKEND_TELEMETRY_RETENTION_DAYS", "90"}});
  const Settings settings = loaded(env);
  EXPECT_EQ(settings.telemetry_reports.burst, 30);
  EXPECT_DOUBLE_EQ(settings.telemetry_reports.per_second, 0.5);
  // Zero turns off the per-sender limit, while the untouched per-address limit keeps its default
  // of 3.
  EXPECT_EQ(settings.invite_mails_per_sender.burst, 0);
  EXPECT_EQ(settings.invite_mails_per_address.burst, 3);
  EXPECT_EQ(settings.telemetry_retention_days, 90);
  EXPECT_EQ(settings.answer_bytes_per_second, 65536u);
  EXPECT_EQ(settings.send_buffer_bytes, 262144u);
  // 64 << 20 is 67,108,864 bytes (64 MiB), and 8 << 20 below is 8 MiB.
  EXPECT_EQ(settings.unsent_answer_bytes, size_t{64} << 20);
  EXPECT_EQ(settings.unsent_answer_bytes_per_client, size_t{8} << 20);
  // insert() does not replace existing keys; these names are not yet in `env`, so all three take
  // effect.
  env.insert({{"MORV_BACKEND_SEND_BUFFER_BYTES", "4096"},
              {"MORV_BACKEND_UNSENT_ANSWER_BYTES", "1048576"},
              {"MORV_BACKEND_UNSENT_ANSWER_BYTES_PER_CLIENT", "65536"}});
  const Settings small = loaded(env);
  EXPECT_EQ(small.send_buffer_bytes, 4096u);
  EXPECT_EQ(small.unsent_answer_bytes, 1048576u);
  EXPECT_EQ(small.unsent_answer_bytes_per_client, 65536u);
  for (const auto& [name, value] :
       std::map<std::string, std::string>{{"MORV_BACKEND_ANSWER_BYTES_PER_SECOND", "10"},
                                          {"MORV_BACKEND_SEND_BUFFER_BYTES", "100"},
                                          {"MORV_BACKEND_UNSENT_ANSWER_BYTES", "1000"},
                                          {"MORV_BACKEND_UNSENT_ANSWER_BYTES_PER_CLIENT", "x"},
                                          {"MORV_BACKEND_TELEMETRY_RETENTION_DAYS", "0"},
                                          {"MORV_BACKEND_INVITE_MAILS_PER_ADDRESS", "-1"},
                                          {"MORV_BACKEND_TELEMETRY_PER_MINUTE", "many"}}) {
    // The small byte values here (10, 100 and 1000) are refused, while 4096 and 1048576 for the
    // same kinds of setting loaded above.
    EXPECT_NE(complaint_with(env, name, value).find(name), std::string::npos) << name;
  }
}

TEST(Settings, ConnectionBoundsAndTheAnonymousTelemetryBudgetAreReadAndChecked) {
  auto env = required_settings();
  const Settings defaults = loaded(env);
  EXPECT_EQ(defaults.connections_per_client, 32u);
  EXPECT_EQ(defaults.body_min_rate.burst, 4096);
  EXPECT_EQ(defaults.waiting_readers, 1024u);
  EXPECT_EQ(defaults.waiting_bytes, size_t{64} << 20);
  EXPECT_EQ(defaults.anonymous_telemetry.rows_per_minute, 600u);

  // Zero connections per client loads as 0, while -1 in the loop below is refused.
  env["MORV_BACKEND_CONNECTIONS_PER_CLIENT"] = "0";
  env["MORV_BACKEND_WAITING_READERS"] = "8";
  env["MORV_BACKEND_WAITING_BYTES"] = "2097152";
  // "off" switches the body rate floor to a burst of 0, yet a bare "4096" with no period is
  // refused.
  env["MORV_BACKEND_BODY_MIN_RATE"] = "off";
  env["MORV_BACKEND_ANONYMOUS_TELEMETRY_ROWS_PER_MINUTE"] = "0";
  env["MORV_BACKEND_ANONYMOUS_TELEMETRY_BYTES_PER_MINUTE"] = "65536";
  env["MORV_BACKEND_TELEMETRY_MAX_BYTES"] = "1000000";
  const Settings settings = loaded(env);
  EXPECT_EQ(settings.connections_per_client, 0u);
  EXPECT_EQ(settings.waiting_readers, 8u);
  EXPECT_EQ(settings.waiting_bytes, 2097152u);
  EXPECT_EQ(settings.body_min_rate.burst, 0);
  EXPECT_EQ(settings.anonymous_telemetry.rows_per_minute, 0u);
  EXPECT_EQ(settings.anonymous_telemetry.bytes_per_minute, 65536u);
  // With no share involved, the anonymous store cap equals the whole
  // MORV_BACKEND_TELEMETRY_MAX_BYTES of 1,000,000.
  EXPECT_EQ(settings.anonymous_telemetry.max_stored_bytes, 1000000);
  // A byte budget below the largest report would refuse that report for ever.
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"MORV_BACKEND_CONNECTIONS_PER_CLIENT", "-1"},
           {"MORV_BACKEND_WAITING_READERS", "0"},
           {"MORV_BACKEND_WAITING_BYTES", "4096"},
           {"MORV_BACKEND_BODY_MIN_RATE", "4096"},
           {"MORV_BACKEND_ANONYMOUS_TELEMETRY_ROWS_PER_MINUTE", "many"},
           {"MORV_BACKEND_ANONYMOUS_TELEMETRY_BYTES_PER_MINUTE", "1000"},
           {"MORV_BACKEND_TELEMETRY_MAX_BYTES", "-5"}}) {
    // Each value is checked against a valid base: 65536 anonymous bytes per minute loads, and 1000
    // does not.
    EXPECT_NE(complaint_with(env, name, value).find(name), std::string::npos) << name;
  }
}

TEST(Settings, SignedInTelemetryBudgetsAndRefreshLimitsAreReadAndChecked) {
  auto env = required_settings();
  const Settings defaults = loaded(env);
  EXPECT_EQ(defaults.telemetry_bytes.burst, 262144);
  EXPECT_EQ(defaults.signed_in_telemetry.rows_per_minute, 3000u);
  EXPECT_EQ(defaults.signed_in_telemetry.bytes_per_minute, 4194304u);
  // 201,326,592 bytes is 192 MiB.
  EXPECT_EQ(defaults.signed_in_telemetry.max_stored_bytes, 201326592);
  EXPECT_EQ(defaults.refresh_limit.burst, 30);
  EXPECT_DOUBLE_EQ(defaults.refresh_limit.per_second, 0.5);
  EXPECT_EQ(defaults.session_refresh_limit.burst, 10);

  env["MORV_BACKEND_TELEMETRY_BYTES_PER_MINUTE"] = "60000";
  env["MORV_BACKEND_SIGNED_IN_TELEMETRY_ROWS_PER_MINUTE"] = "0";
  env["MORV_BACKEND_SIGNED_IN_TELEMETRY_BYTES_PER_MINUTE"] = "65536";
  env["MORV_BACKEND_TELEMETRY_MAX_BYTES"] = "1000000";
  // The signed-in store cap is this percentage of MORV_BACKEND_TELEMETRY_MAX_BYTES: 40% of
  // 1,000,000 gives the 400,000 checked below.
  env["MORV_BACKEND_SIGNED_IN_TELEMETRY_SHARE"] = "40";
  env["MORV_BACKEND_REFRESH_LIMIT"] = "off";
  env["MORV_BACKEND_SESSION_REFRESH_LIMIT"] = "3/30";
  const Settings settings = loaded(env);
  EXPECT_EQ(settings.telemetry_bytes.burst, 60000);
  // 60,000 bytes per minute refills at 60,000 / 60 = 1000 bytes per second.
  EXPECT_DOUBLE_EQ(settings.telemetry_bytes.per_second, 1000);
  EXPECT_EQ(settings.signed_in_telemetry.rows_per_minute, 0u);
  EXPECT_EQ(settings.signed_in_telemetry.bytes_per_minute, 65536u);
  EXPECT_EQ(settings.signed_in_telemetry.max_stored_bytes, 400000);
  EXPECT_EQ(settings.refresh_limit.burst, 0);
  EXPECT_EQ(settings.session_refresh_limit.burst, 3);
  // "3/30" gives a burst of 3 refilled at 3 / 30 = 0.1 per second.
  EXPECT_DOUBLE_EQ(settings.session_refresh_limit.per_second, 0.1);
  // A byte allowance below the largest report would refuse that report for ever; a share of
  // all of the cap would leave anonymous reports nothing.
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"MORV_BACKEND_TELEMETRY_BYTES_PER_MINUTE", "1000"},
           {"MORV_BACKEND_SIGNED_IN_TELEMETRY_ROWS_PER_MINUTE", "-1"},
           {"MORV_BACKEND_SIGNED_IN_TELEMETRY_BYTES_PER_MINUTE", "32767"},
           {"MORV_BACKEND_SIGNED_IN_TELEMETRY_SHARE", "100"},
           {"MORV_BACKEND_REFRESH_LIMIT", "30"},
           {"MORV_BACKEND_SESSION_REFRESH_LIMIT", "0/60"}}) {
    // 65536 signed-in bytes per minute loads but 32767 is refused. "0/60" is refused even though
    // "off" and a bare "0" elsewhere switch a limit off.
    EXPECT_NE(complaint_with(env, name, value).find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace morv::backend

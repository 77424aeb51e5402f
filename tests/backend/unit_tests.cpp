#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "backend/auth_guard.h"
#include "backend/connections.h"
#include "backend/crypto.h"
#include "backend/jwt.h"
#include "backend/rate_limit.h"
#include "backend/service.h"
#include "backend/settings.h"
#include "backend/table_query.h"
#include "backend/telemetry_budget.h"

namespace morv::backend {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

AccessClaims claims_expiring_at(int64_t exp) {
  return {"9f1c5d1e-0000-4000-8000-000000000001",
          "9f1c5d1e-0000-4000-8000-000000000002",
          "ana@example.com",
          "authenticated",
          exp - 3600,
          exp};
}

TEST(AccessToken, VerifiesItsOwnSignatureAndRefusesTamperedOrExpiredTokens) {
  const std::string token = sign_access_token(claims_expiring_at(2000), "iss", kSecret);
  auto good = verify_access_token(token, kSecret, 1999);
  ASSERT_TRUE(std::holds_alternative<AccessClaims>(good)) << std::get<std::string>(good);
  EXPECT_EQ(std::get<AccessClaims>(good).user_id, "9f1c5d1e-0000-4000-8000-000000000001");
  EXPECT_EQ(std::get<AccessClaims>(good).session_id, "9f1c5d1e-0000-4000-8000-000000000002");

  const size_t dot = token.rfind('.');
  const std::string header_none = base64url_encode(R"({"alg":"none","typ":"JWT"})");
  const std::string other_payload =
      base64url_encode(R"({"sub":"x","session_id":"y","role":"authenticated","exp":9999999999})");
  const struct {
    const char* name;
    std::string token;
    int64_t now;
    const char* reason;
  } refused[] = {
      {"expired", token, 2000, "expired"},
      {"other secret", sign_access_token(claims_expiring_at(2000), "iss", std::string(32, 'z')),
       1000, "signature"},
      {"payload swapped", token.substr(0, token.find('.') + 1) + other_payload + token.substr(dot),
       1000, "signature"},
      {"alg none", header_none + "." + other_payload + ".", 1000, "HS256"},
      {"two parts", token.substr(0, dot), 1000, "malformed"},
      {"not base64", "a.b.c!", 1000, "malformed"},
      {"empty", "", 1000, "malformed"},
  };
  for (const auto& c : refused) {
    auto result = verify_access_token(c.token, kSecret, c.now);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
    EXPECT_NE(std::get<std::string>(result).find(c.reason), std::string::npos)
        << c.name << ": " << std::get<std::string>(result);
  }
}

TEST(Base64Url, RoundTripsEveryLengthAndRefusesForeignCharacters) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    const auto decoded = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    bytes += static_cast<char>(i * 37 + 250);
  }
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  for (const char* bad : {"ab+c", "ab/c", "abc=", "a", "ab c"}) {
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  }
}

TEST(Password, VerifiesOnlyTheSamePasswordAndNeverStoresItInTheClear) {
  const std::string stored = hash_password("correct horse");
  EXPECT_EQ(stored.find("correct horse"), std::string::npos);
  EXPECT_TRUE(stored.starts_with("scrypt$"));
  EXPECT_NE(stored, hash_password("correct horse"));  // salted
  EXPECT_TRUE(verify_password("correct horse", stored));
  EXPECT_FALSE(verify_password("correct horsf", stored));
  EXPECT_FALSE(verify_password("correct horse", "scrypt$40$8$1$AAAA$AAAA"));
  EXPECT_FALSE(verify_password("correct horse", "plain"));
}

std::string session_cookie_value(const std::string& token) {
  return "base64-" + base64url_encode(R"({"access_token":")" + token + R"(","user":{}})");
}

TEST(SessionCookies, FindTheAccessTokenWholeChunkedOrPlain) {
  const std::string encoded = session_cookie_value("tok1");
  const std::string half = encoded.substr(0, encoded.size() / 2);
  const std::string rest = encoded.substr(encoded.size() / 2);
  const struct {
    const char* name;
    std::string header;
    std::vector<std::string> tokens;
  } cases[] = {
      {"whole", "theme=dark; sb-127-auth-token=" + encoded, {"tok1"}},
      {"chunks out of order",
       "sb-localhost-auth-token.1=" + rest + "; sb-localhost-auth-token.0=" + half,
       {"tok1"}},
      {"missing first chunk", "sb-x-auth-token.1=" + rest, {}},
      {"plain url-encoded json", "sb-x-auth-token=%7B%22access_token%22%3A%22tok2%22%7D", {"tok2"}},
      {"two projects",
       "sb-a-auth-token=" + encoded + "; sb-b-auth-token=" + session_cookie_value("tok3"),
       {"tok1", "tok3"}},
      {"other cookie names", "sb-auth-token=" + encoded + "; xsb-a-auth-token=" + encoded, {}},
      {"garbage", "sb-a-auth-token=base64-!!!; ;=; sb-b-auth-token=notjson", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access_tokens_from_cookies(c.header), c.tokens) << c.name;
  }
}

TEST(TableQueryText, ReadsColumnsFiltersOrderAndRange) {
  const std::vector<std::string> columns{"id", "user_id", "name", "last_used", "created_at"};
  const QueryParams params{
      {"select", "id,name"},    {"user_id", "eq.42"},
      {"last_used", "is.null"}, {"order", "last_used.desc.nullslast,created_at.desc"},
      {"offset", "10"},         {"limit", "10"}};
  auto parsed = parse_table_query("app_profiles", params, columns);
  ASSERT_TRUE(std::holds_alternative<TableQuery>(parsed));
  const auto& query = std::get<TableQuery>(parsed);
  EXPECT_EQ(select_list(query.columns), R"(_t."id", _t."name")");
  SqlParams values;
  EXPECT_EQ(where_clause(query.filters, values),
            R"( where _t."last_used" is null and _t."user_id" = $1)");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(*values[0], "42");
  EXPECT_EQ(order_clause(query.orders),
            R"( order by _t."last_used" desc nulls last, _t."created_at" desc)");
  EXPECT_EQ(query.offset, 10u);
  EXPECT_EQ(query.limit, 10u);
}

TEST(TableQueryText, RefusesAnythingOutsideTheLanguageBeforeItReachesSql) {
  const std::vector<std::string> columns{"id", "name"};
  const struct {
    std::string key, value, code;
  } cases[] = {
      {"select", "id,secret", "42703"},
      {"select", "name:id", "PGRST100"},
      {"select", "profiles(id)", "PGRST100"},
      {"select", "id::text", "PGRST100"},
      {"order", "name.sideways", "PGRST100"},
      {"order", "name.desc.nullsfirst.x", "PGRST100"},
      {"order", "\"name\";drop table x", "42703"},
      {"limit", "-1", "PGRST100"},
      {"limit", "1e3", "PGRST100"},
      {"offset", "", "PGRST100"},
      {"name", "like.a%", "PGRST100"},
      {"name", "eq", "PGRST100"},
      {"name", "is.nothing", "PGRST100"},
      {"id; drop table x", "eq.1", "42703"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_table_query("t", {{c.key, c.value}}, columns);
    ASSERT_TRUE(std::holds_alternative<TableError>(parsed)) << c.key << "=" << c.value;
    EXPECT_EQ(std::get<TableError>(parsed).code, c.code) << c.key << "=" << c.value;
    EXPECT_EQ(std::get<TableError>(parsed).status, 400);
  }
}

// A lookup in `env`, which it keeps reading as it changes.
Lookup lookup_in(const std::map<std::string, std::string>& env) {
  return [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
}

// The complaint about settings `env` with `name` set to `value`; empty when they load.
std::string complaint_with(std::map<std::string, std::string> env, const std::string& name,
                           const std::string& value) {
  env[name] = value;
  auto result = load_settings(lookup_in(env));
  return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
}

TEST(Settings, NeedTheSecretsAndLetTheEnvironmentOverrideTheFile) {
  const std::string path = testing::TempDir() + "/backend.conf";
  {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs("# local\nMORV_BACKEND_PORT = 6000\nMORV_BACKEND_ANON_KEY=from-file\n", file);
    std::fclose(file);
  }
  std::map<std::string, std::string> env{{"MORV_BACKEND_CONFIG", path},
                                         {"MORV_BACKEND_DATABASE_URL", "host=x"},
                                         {"MORV_BACKEND_JWT_SECRET", std::string(kSecret)},
                                         {"MORV_BACKEND_ANON_KEY", "from-env"}};
  const Lookup lookup = lookup_in(env);
  auto loaded = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(loaded)) << std::get<std::string>(loaded);
  const auto& settings = std::get<Settings>(loaded);
  EXPECT_EQ(settings.port, 6000);
  EXPECT_EQ(settings.anon_key, "from-env");
  EXPECT_EQ(settings.public_url, "http://127.0.0.1:6000");
  EXPECT_EQ(settings.redirect_origins, std::vector<std::string>{"http://127.0.0.1:6000"});
  // Browsers may read the answers from the window's pages and from the service's own.
  EXPECT_EQ(settings.allowed_origins,
            (std::vector<std::string>{"morv://localhost", "http://127.0.0.1:6000"}));
  EXPECT_EQ(settings.own_hosts, (std::vector<std::string>{"127.0.0.1:6000", "localhost:6000"}));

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
  for (const auto& c : broken) {
    EXPECT_NE(complaint_with(env, c.name, c.value).find(c.complaint), std::string::npos) << c.name;
  }
  // Guarded by default; a local single-user run turns confirmation off and lifts a limit.
  EXPECT_TRUE(settings.email_confirmation);
  EXPECT_EQ(settings.site_url, settings.public_url);
  EXPECT_EQ(settings.email_limit.burst, 1);
  EXPECT_EQ(settings.password_change_limit.burst, 5);
  EXPECT_EQ(settings.password_hash_queue, 64u);
  EXPECT_EQ(settings.password_hash_own_queue, 32u);
  EXPECT_EQ(settings.password_hash_wait_seconds, 20);
  env["MORV_BACKEND_EMAIL_CONFIRMATION"] = "OFF";
  env["MORV_BACKEND_SIGN_IN_LIMIT"] = "off";
  env["MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT"] = "5/10";
  auto relaxed = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(relaxed));
  EXPECT_FALSE(std::get<Settings>(relaxed).email_confirmation);
  EXPECT_EQ(std::get<Settings>(relaxed).sign_in_limit.burst, 0);
  EXPECT_EQ(std::get<Settings>(relaxed).account_sign_in_limit.burst, 5);
  EXPECT_DOUBLE_EQ(std::get<Settings>(relaxed).account_sign_in_limit.per_second, 0.5);
  // A configured site and a public address of its own name this service too.
  env["MORV_BACKEND_ALLOWED_ORIGINS"] = " morv://localhost , HTTPS://Site.Example ";
  env["MORV_BACKEND_PUBLIC_URL"] = "https://auth.example/";
  env["MORV_BACKEND_HOST"] = "::1";
  auto configured = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(configured));
  EXPECT_EQ(std::get<Settings>(configured).allowed_origins,
            (std::vector<std::string>{"morv://localhost", "https://site.example"}));
  EXPECT_EQ(std::get<Settings>(configured).own_hosts,
            (std::vector<std::string>{"[::1]:6000", "localhost:6000", "auth.example"}));
  env.erase("MORV_BACKEND_ANON_KEY");
  env.erase("MORV_BACKEND_CONFIG");
  EXPECT_TRUE(std::holds_alternative<std::string>(load_settings(lookup)));
}

TEST(EmailAddress, OnlyPlainAsciiAddressesPass) {
  const struct {
    const char* address;
    bool plain;
  } cases[] = {
      {"ana@example.com", true},
      {"O'Brien+tag@Mail.Example.co.uk", true},
      {"a.b-c_d@sub-domain.example.com", true},
      {"ÄBC@example.com", false},
      {"abc@exämple.com", false},
      {"a b@example.com", false},
      {"a..b@example.com", false},
      {".a@example.com", false},
      {"a@b@example.com", false},
      {"a@-example.com", false},
      {"a@example", false},
      {"a@example..com", false},
      {"@example.com", false},
      {"a@", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_email(c.address), c.plain) << c.address;
  EXPECT_FALSE(looks_like_email(std::string(65, 'a') + "@example.com"));
}

TEST(UrlOrigin, KeepsSchemeHostAndPortOnly) {
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"http://127.0.0.1:3000/auth/reset-password", "http://127.0.0.1:3000"},
      {"HTTPS://Example.COM", "https://example.com"},
      {"https://example.com?x=1", "https://example.com"},
      {"https://evil.com@example.com/", std::nullopt},
      {"https://example.com\\@evil.com", "https://example.com"},
      {"javascript://example.com", std::nullopt},
      {"/relative", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(RateLimiter, SpendsTheBurstThenRefillsPerKeyAndNeverLocksOutForGood) {
  using namespace std::chrono_literals;
  RateLimiter limiter({.burst = 3, .per_second = 0.5});
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.take("a", start), 0s) << i;
  const auto wait = limiter.take("a", start);
  EXPECT_EQ(retry_after_seconds(wait), 2);
  EXPECT_EQ(limiter.take("b", start), 0s) << "keys have buckets of their own";
  EXPECT_GT(limiter.take("a", start + 1s), 0s) << "a refused request takes nothing";
  EXPECT_EQ(limiter.take("a", start + 2s), 0s);
  EXPECT_GT(limiter.take("a", start + 2s), 0s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.take("a", start + 1h), 0s) << i;

  RateLimiter off({});
  for (int i = 0; i < 100; ++i) EXPECT_EQ(off.take("a", start), 0s);

  // A request may cost more than one token (its bytes): all of them, or nothing.
  RateLimiter bytes({.burst = 1000, .per_second = 100});
  EXPECT_EQ(bytes.take("a", 800, start), 0s);
  EXPECT_EQ(retry_after_seconds(bytes.take("a", 500, start)), 3);
  EXPECT_EQ(bytes.take("a", 200, start), 0s);
  EXPECT_GT(bytes.take("a", 1, start), 0s);
}

TEST(RateLimiter, AFullTableNeverRefusesAFreshKeyAndKeepsTheSpentBuckets) {
  using namespace std::chrono_literals;
  constexpr size_t kMaxKeys = 8;
  RateLimiter limiter({.burst = 3, .per_second = 0.01}, kMaxKeys);
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.take("guessed", start), 0s) << i;
  EXPECT_GT(limiter.take("guessed", start), 0s);
  for (int i = 0; i < 1000; ++i) {
    const auto now = start + std::chrono::milliseconds(i);
    ASSERT_EQ(limiter.take("flood" + std::to_string(i), now), 0s) << i;
    ASSERT_LE(limiter.size(), kMaxKeys) << i;
  }
  // The flood's buckets were fuller than the spent one, so they made the room.
  EXPECT_GT(limiter.take("guessed", start + 1s), 0s);
}

TEST(RateLimiter, FullBucketsAreForgottenOnTheirOwnAndKeysOfAnyLengthAreTheirOwn) {
  using namespace std::chrono_literals;
  RateLimiter limiter({.burst = 2, .per_second = 1});
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  const std::string long_key(1 << 20, 'a');
  std::string other_long_key = long_key;
  other_long_key.back() = 'b';
  for (int i = 0; i < 2; ++i) EXPECT_EQ(limiter.take(long_key, start), 0s);
  EXPECT_GT(limiter.take(long_key, start), 0s);
  EXPECT_EQ(limiter.take(other_long_key, start), 0s) << "keys differing in one byte differ";
  for (int i = 0; i < 50; ++i) limiter.take("k" + std::to_string(i), start);
  EXPECT_EQ(limiter.size(), 52u);
  limiter.take("late", start + 2min);
  EXPECT_EQ(limiter.size(), 1u) << "the refilled buckets went without the table filling up";

  limiter.take("given", start);
  limiter.give_back("given", start);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(limiter.take("given", start), 0s) << i;
}

TEST(SignInThrottle, OnlyWrongPasswordsSpendAndTheOwnersClientKeepsAnAllowanceOfItsOwn) {
  using namespace std::chrono_literals;
  SignInThrottle throttle({.burst = 2, .per_second = 2.0 / 600});
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  const std::string owner = "ana@example.com";
  const auto right = [&](const std::string& client, auto now) {
    const auto admission = throttle.admit(owner, client, now);
    if (!admission.admitted) return false;
    throttle.refund(admission, owner, client, now);
    throttle.remember(owner, client, now);
    return true;
  };
  const auto wrong = [&](const std::string& account, const std::string& client, auto now) {
    return throttle.admit(account, client, now).admitted;
  };
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(right("10.0.0.1", start)) << i;

  // Guesses from elsewhere spend the account's allowance, as for an address without one.
  for (const std::string& account : {owner, std::string("nobody@example.com")}) {
    EXPECT_TRUE(wrong(account, "10.0.0.7", start));
    EXPECT_TRUE(wrong(account, "10.0.0.8", start));
    const auto refused = throttle.admit(account, "10.0.0.9", start);
    EXPECT_FALSE(refused.admitted) << account;
    EXPECT_GT(refused.wait, 0s);
  }
  EXPECT_FALSE(right("10.0.0.2", start)) << "a client the account never signed in from waits";
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(right("10.0.0.1", start + 1s)) << i;

  // The owner's client has an allowance of its own for typing mistakes, and no more.
  EXPECT_TRUE(wrong(owner, "10.0.0.1", start + 2s));
  EXPECT_TRUE(wrong(owner, "10.0.0.1", start + 2s));
  EXPECT_FALSE(right("10.0.0.1", start + 2s));
  EXPECT_TRUE(right("10.0.0.2", start + 10min)) << "the account's allowance came back";

  SignInThrottle small({.burst = 1, .per_second = 1}, 3);
  for (int i = 0; i < 10; ++i) small.remember("u" + std::to_string(i) + "@example.com", "10.0.0.1");
  EXPECT_EQ(small.known_accounts(), 3u);
}

TEST(SignInThrottle, ANewPasswordForgetsEveryOtherClientTheAccountKnew) {
  SignInThrottle throttle({.burst = 2, .per_second = 2.0 / 600});
  for (const char* client : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
    throttle.remember("ana@example.com", client);
    throttle.remember("ben@example.com", client);
  }
  throttle.forget_all_but("ana@example.com", "10.0.0.2");
  EXPECT_FALSE(throttle.knows("ana@example.com", "10.0.0.1"));
  EXPECT_TRUE(throttle.knows("ana@example.com", "10.0.0.2"));
  EXPECT_FALSE(throttle.knows("ana@example.com", "10.0.0.3"));
  EXPECT_TRUE(throttle.knows("ben@example.com", "10.0.0.1")) << "other accounts keep theirs";
  EXPECT_FALSE(SignInThrottle({.burst = 0}).knows("ana@example.com", "10.0.0.2"));
}

TEST(NameText, ControlCharactersAreFoundInEveryRange) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Acme Ltd", false},
      {"Äpfel & Söhne – Ω", false},
      {"", false},
      {"Acme\r\nBcc: x@y.z", true},
      {"tab\there", true},
      {"del\x7f", true},
      {"c1 \xc2\x85 next line", true},
      {"nbsp\xc2\xa0ok", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(has_control_character(text), expected) << text;
}

TEST(JsonText, ANulAnywhereInAStringOrKeyIsRefused) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"name":"before\u0000after"})", false},
      {R"({"na\u0000me":"x"})", false},
      {R"([[{"deep":["\u0000"]}]])", false},
      {std::string("{\"raw\":\"a\0b\"}", 13), false},
      {R"({"text":"\\u0000 is how it is written"})", true},
      {R"({"name":"Zo\u00eb","n":[1,null,true]})", true},
  };
  for (const auto& [body, accepted] : cases) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    EXPECT_EQ(parse_json(parser, body, root), accepted) << body;
  }
}

TEST(Settings, TrafficLimitsAreCountsPerPeriodAndZeroSwitchesOneOff) {
  std::map<std::string, std::string> env{{"MORV_BACKEND_DATABASE_URL", "host=x"},
                                         {"MORV_BACKEND_JWT_SECRET", std::string(kSecret)},
                                         {"MORV_BACKEND_ANON_KEY", "key"},
                                         {"MORV_BACKEND_TELEMETRY_PER_MINUTE", "30"},
                                         {"MORV_BACKEND_INVITE_MAILS_PER_SENDER", "0"},
                                         {"MORV_BACKEND_TELEMETRY_RETENTION_DAYS", "90"}};
  const Lookup lookup = lookup_in(env);
  const auto traffic = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(traffic));
  const Settings& settings = std::get<Settings>(traffic);
  EXPECT_EQ(settings.telemetry_reports.burst, 30);
  EXPECT_DOUBLE_EQ(settings.telemetry_reports.per_second, 0.5);
  EXPECT_EQ(settings.invite_mails_per_sender.burst, 0);
  EXPECT_EQ(settings.invite_mails_per_address.burst, 3);
  EXPECT_EQ(settings.telemetry_retention_days, 90);
  EXPECT_EQ(settings.answer_bytes_per_second, 65536u);
  for (const auto& [name, value] :
       std::map<std::string, std::string>{{"MORV_BACKEND_ANSWER_BYTES_PER_SECOND", "10"},
                                          {"MORV_BACKEND_TELEMETRY_RETENTION_DAYS", "0"},
                                          {"MORV_BACKEND_INVITE_MAILS_PER_ADDRESS", "-1"},
                                          {"MORV_BACKEND_TELEMETRY_PER_MINUTE", "many"}}) {
    EXPECT_NE(complaint_with(env, name, value).find(name), std::string::npos) << name;
  }
}

TEST(Settings, ConnectionBoundsAndTheAnonymousTelemetryBudgetAreReadAndChecked) {
  std::map<std::string, std::string> env{{"MORV_BACKEND_DATABASE_URL", "host=x"},
                                         {"MORV_BACKEND_JWT_SECRET", std::string(kSecret)},
                                         {"MORV_BACKEND_ANON_KEY", "key"}};
  const Lookup lookup = lookup_in(env);
  const auto defaults = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(defaults));
  EXPECT_EQ(std::get<Settings>(defaults).connections_per_client, 32u);
  EXPECT_EQ(std::get<Settings>(defaults).body_min_rate.burst, 4096);
  EXPECT_EQ(std::get<Settings>(defaults).waiting_readers, 1024u);
  EXPECT_EQ(std::get<Settings>(defaults).waiting_bytes, size_t{64} << 20);
  EXPECT_EQ(std::get<Settings>(defaults).anonymous_telemetry.rows_per_minute, 600u);

  env["MORV_BACKEND_CONNECTIONS_PER_CLIENT"] = "0";
  env["MORV_BACKEND_WAITING_READERS"] = "8";
  env["MORV_BACKEND_WAITING_BYTES"] = "2097152";
  env["MORV_BACKEND_BODY_MIN_RATE"] = "off";
  env["MORV_BACKEND_ANONYMOUS_TELEMETRY_ROWS_PER_MINUTE"] = "0";
  env["MORV_BACKEND_ANONYMOUS_TELEMETRY_BYTES_PER_MINUTE"] = "65536";
  env["MORV_BACKEND_TELEMETRY_MAX_BYTES"] = "1000000";
  const auto set = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(set)) << std::get<std::string>(set);
  const Settings& settings = std::get<Settings>(set);
  EXPECT_EQ(settings.connections_per_client, 0u);
  EXPECT_EQ(settings.waiting_readers, 8u);
  EXPECT_EQ(settings.waiting_bytes, 2097152u);
  EXPECT_EQ(settings.body_min_rate.burst, 0);
  EXPECT_EQ(settings.anonymous_telemetry.rows_per_minute, 0u);
  EXPECT_EQ(settings.anonymous_telemetry.bytes_per_minute, 65536u);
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
    EXPECT_NE(complaint_with(env, name, value).find(name), std::string::npos) << name;
  }
}

TEST(Settings, SignedInTelemetryBudgetsAndRefreshLimitsAreReadAndChecked) {
  std::map<std::string, std::string> env{{"MORV_BACKEND_DATABASE_URL", "host=x"},
                                         {"MORV_BACKEND_JWT_SECRET", std::string(kSecret)},
                                         {"MORV_BACKEND_ANON_KEY", "key"}};
  const Lookup lookup = lookup_in(env);
  const auto defaults = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(defaults));
  const Settings& fallback = std::get<Settings>(defaults);
  EXPECT_EQ(fallback.telemetry_bytes.burst, 262144);
  EXPECT_EQ(fallback.signed_in_telemetry.rows_per_minute, 3000u);
  EXPECT_EQ(fallback.signed_in_telemetry.bytes_per_minute, 4194304u);
  EXPECT_EQ(fallback.signed_in_telemetry.max_stored_bytes, 201326592);
  EXPECT_EQ(fallback.refresh_limit.burst, 30);
  EXPECT_DOUBLE_EQ(fallback.refresh_limit.per_second, 0.5);
  EXPECT_EQ(fallback.session_refresh_limit.burst, 10);

  env["MORV_BACKEND_TELEMETRY_BYTES_PER_MINUTE"] = "60000";
  env["MORV_BACKEND_SIGNED_IN_TELEMETRY_ROWS_PER_MINUTE"] = "0";
  env["MORV_BACKEND_SIGNED_IN_TELEMETRY_BYTES_PER_MINUTE"] = "65536";
  env["MORV_BACKEND_TELEMETRY_MAX_BYTES"] = "1000000";
  env["MORV_BACKEND_SIGNED_IN_TELEMETRY_SHARE"] = "40";
  env["MORV_BACKEND_REFRESH_LIMIT"] = "off";
  env["MORV_BACKEND_SESSION_REFRESH_LIMIT"] = "3/30";
  const auto set = load_settings(lookup);
  ASSERT_TRUE(std::holds_alternative<Settings>(set)) << std::get<std::string>(set);
  const Settings& settings = std::get<Settings>(set);
  EXPECT_EQ(settings.telemetry_bytes.burst, 60000);
  EXPECT_DOUBLE_EQ(settings.telemetry_bytes.per_second, 1000);
  EXPECT_EQ(settings.signed_in_telemetry.rows_per_minute, 0u);
  EXPECT_EQ(settings.signed_in_telemetry.bytes_per_minute, 65536u);
  EXPECT_EQ(settings.signed_in_telemetry.max_stored_bytes, 400000);
  EXPECT_EQ(settings.refresh_limit.burst, 0);
  EXPECT_EQ(settings.session_refresh_limit.burst, 3);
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
    EXPECT_NE(complaint_with(env, name, value).find(name), std::string::npos) << name;
  }
}

TEST(SharedTelemetryAllowance, SpendsRowsAndBytesThenRefillsWithinAMinute) {
  SharedTelemetryAllowance rows({.rows_per_minute = 2, .bytes_per_minute = 0});
  SharedTelemetryAllowance bytes({.rows_per_minute = 0, .bytes_per_minute = 60000});
  const auto start = SharedTelemetryAllowance::Clock::now();
  EXPECT_EQ(rows.take(100000, start).count(), 0);
  EXPECT_EQ(rows.take(100000, start).count(), 0);
  const auto wait = rows.take(1, start);
  EXPECT_GT(wait, std::chrono::seconds(29));
  EXPECT_LE(wait, std::chrono::seconds(30));
  EXPECT_EQ(rows.take(1, start + std::chrono::seconds(30)).count(), 0);

  EXPECT_EQ(bytes.take(50000, start).count(), 0);
  // 20,000 more wanted, 10,000 left: 10 s until the rest has come back.
  EXPECT_EQ(std::chrono::ceil<std::chrono::seconds>(bytes.take(20000, start)).count(), 10);
  EXPECT_EQ(bytes.take(10000, start).count(), 0);
}

TEST(WaitingReaders, ANewcomerTakesThePlaceOfOneBeyondItsAddressShareOrFurthestBehindTheFloor) {
  using std::chrono::milliseconds;
  struct Waiting {
    const char* address;
    milliseconds waited;
    uint64_t bytes;
  };
  // At 1,024 bytes a second, 1,024 bytes in 3 s are 2 s behind the floor.
  const struct {
    const char* rule;
    size_t floor_bytes_per_second;  // 0: no floor
    std::vector<Waiting> holders;
    Waiting newcomer;
    std::optional<size_t> replaced;
  } cases[] = {
      {"beyond its address's share",
       1024,
       {{"127.0.0.1", milliseconds(0), 4096},
        {"127.0.0.1", milliseconds(1000), 512},
        {"127.0.0.2", milliseconds(3000), 1024}},
       {"127.0.0.3", milliseconds(0), 0},
       1},
      {"beyond its share with no floor",
       0,
       {{"127.0.0.1", milliseconds(0), 0},
        {"127.0.0.1", milliseconds(0), 0},
        {"127.0.0.2", milliseconds(0), 0}},
       {"127.0.0.3", milliseconds(0), 0},
       0},
      {"furthest behind",
       1024,
       {{"127.0.0.1", milliseconds(1000), 0},
        {"127.0.0.2", milliseconds(3000), 1024},
        {"127.0.0.3", milliseconds(0), 4096}},
       {"127.0.0.4", milliseconds(0), 0},
       1},
      {"a newcomer behind the floor",
       1024,
       {{"127.0.0.1", milliseconds(1000), 0},
        {"127.0.0.2", milliseconds(3000), 1024},
        {"127.0.0.3", milliseconds(0), 4096}},
       {"127.0.0.4", milliseconds(1000), 0},
       std::nullopt},
      {"none behind the floor",
       1024,
       {{"127.0.0.1", milliseconds(1000), 2048},
        {"127.0.0.2", milliseconds(1000), 2048},
        {"127.0.0.3", milliseconds(1000), 2048}},
       {"127.0.0.4", milliseconds(0), 0},
       std::nullopt},
      {"none behind with no floor",
       0,
       {{"127.0.0.1", milliseconds(3000), 0},
        {"127.0.0.2", milliseconds(3000), 0},
        {"127.0.0.3", milliseconds(3000), 0}},
       {"127.0.0.4", milliseconds(0), 0},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    ConnectionLimits limits;
    limits.max_waiting_readers = c.holders.size();
    limits.body_window = milliseconds(1000);
    limits.body_bytes_per_window = c.floor_bytes_per_second;
    WaitingReaders readers(limits);
    const auto now = std::chrono::steady_clock::now();
    const auto reader = [&](const Waiting& waiting) {
      return WaitingReaders::Reader{waiting.address, -1, now - waiting.waited, waiting.bytes};
    };
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < c.holders.size(); ++i) {
      auto holder = reader(c.holders[i]);
      holder.sock = static_cast<int>(100 + i);
      const auto taken = readers.take(holder);
      ASSERT_TRUE(taken.has_value());
      EXPECT_FALSE(taken->displaced.has_value());
      ids.push_back(taken->id);
    }
    const auto newcomer = readers.take(reader(c.newcomer));
    EXPECT_EQ(newcomer.has_value(), c.replaced.has_value());
    if (newcomer && c.replaced) {
      EXPECT_EQ(newcomer->displaced, std::optional<int>(static_cast<int>(100 + *c.replaced)));
    }
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(readers.give_up(ids[i]), c.replaced != i) << i;
    if (newcomer) {
      EXPECT_TRUE(readers.give_up(newcomer->id));
    }
  }
}

}  // namespace
}  // namespace morv::backend

/*
 * Unit tests for the backend's self-contained pieces: token signing and checking, encodings,
 * password storage, cookie and query parsing, address checks, request and sign-in limits, text
 * checks and the table of waiting body readers. Most tests put their inputs in a table of cases
 * and loop over it, streaming each row's name into the assertion so that a failure names its row.
 * Every limiter is handed its time points explicitly, starting an hour past the clock's epoch, so
 * each refill below can be worked out to the second. No test relies on state left by another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "backend/auth_guard.h"
#include "backend/connections.h"
#include "backend/crypto.h"
#include "backend/jwt.h"
#include "backend/rate_limit.h"
#include "backend/service.h"
#include "backend/table_query.h"
#include "backend/telemetry_budget.h"

namespace morv::backend {
namespace {

// One key both signs and verifies the good token; the "other secret" row signs with a different
// key of the same 32-byte length, so only the key's bytes differ.
constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

// Claims with fixed user and session ids; the fifth field is set 3600 seconds before the given
// expiry.
AccessClaims claims_expiring_at(int64_t exp) {
  return {"9f1c5d1e-0000-4000-8000-000000000001",
          "9f1c5d1e-0000-4000-8000-000000000002",
          "ana@example.com",
          "authenticated",
          exp - 3600,
          exp};
}

// The token expires at 2000: it verifies at 1999 and is refused at 2000, so a token is already
// expired at its own expiry second.
TEST(AccessToken, VerifiesItsOwnSignatureAndRefusesTamperedOrExpiredTokens) {
  const std::string token = sign_access_token(claims_expiring_at(2000), "iss", kSecret);
  auto good = verify_access_token(token, kSecret, 1999);
  // On failure the variant holds the refusal text, which is printed.
  ASSERT_TRUE(std::holds_alternative<AccessClaims>(good)) << std::get<std::string>(good);
  EXPECT_EQ(std::get<AccessClaims>(good).user_id, "9f1c5d1e-0000-4000-8000-000000000001");
  EXPECT_EQ(std::get<AccessClaims>(good).session_id, "9f1c5d1e-0000-4000-8000-000000000002");

  // Start of the signature segment, reused below to cut or keep the signature.
  const size_t dot = token.rfind('.');
  // A forged header and payload with a far-off expiry, for the swapped-payload and unsigned rows.
  const std::string header_none = base64url_encode(R"({"alg":"none","typ":"JWT"})");
  const std::string other_payload =
      base64url_encode(R"({"sub":"x","session_id":"y","role":"authenticated","exp":9999999999})");
  // Each row gives a token, the time to verify it at, and a substring that the refusal text must
  // contain.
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
  // "payload swapped" keeps the real header and signature around a forged middle, so only the
  // signature check can catch it; "alg none" has an empty signature and must be refused by name of
  // the required algorithm.
  for (const auto& c : refused) {
    auto result = verify_access_token(c.token, kSecret, c.now);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.name;
    // Only a substring is checked, so the wording around the reason may change without breaking
    // the test.
    EXPECT_NE(std::get<std::string>(result).find(c.reason), std::string::npos)
        << c.name << ": " << std::get<std::string>(result);
  }
}

// Lengths 0 to 39 cover every remainder modulo 3, so every tail the encoder can produce is decoded
// back.
TEST(Base64Url, RoundTripsEveryLengthAndRefusesForeignCharacters) {
  std::string bytes;
  for (int i = 0; i < 40; ++i) {
    const auto decoded = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes);
    // i * 37 + 250 wraps when cast to char, spreading the bytes over high and low values.
    bytes += static_cast<char>(i * 37 + 250);
  }
  // Two bytes become three characters with no '=' padding, and the URL alphabet's '-' and '_'
  // appear where the standard one would use other characters.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  // Refused: the standard alphabet's '+' and '/', '=' padding, a single character (no length-1
  // tail exists), and a space.
  for (const char* bad : {"ab+c", "ab/c", "abc=", "a", "ab c"}) {
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  }
}

// The stored form carries an "scrypt$" prefix and never contains the password text.
TEST(Password, VerifiesOnlyTheSamePasswordAndNeverStoresItInTheClear) {
  const std::string stored = hash_password("correct horse");
  EXPECT_EQ(stored.find("correct horse"), std::string::npos);
  EXPECT_TRUE(stored.starts_with("scrypt$"));
  // Two hashes of the same password differ, so each stored value carries its own salt.
  EXPECT_NE(stored, hash_password("correct horse"));  // salted
  EXPECT_TRUE(verify_password("correct horse", stored));
  EXPECT_FALSE(verify_password("correct horsf", stored));
  // A value shaped like a stored hash but made of other fields does not verify the right password.
  EXPECT_FALSE(verify_password("correct horse", "scrypt$40$8$1$AAAA$AAAA"));
  // A value without the prefix never verifies, even if it were the password itself.
  EXPECT_FALSE(verify_password("correct horse", "plain"));
}

// Builds a cookie value the parser must accept: "base64-" followed by the base64url of JSON
// holding the access token and an empty user object.
std::string session_cookie_value(const std::string& token) {
  return "base64-" + base64url_encode(R"({"access_token":")" + token + R"(","user":{}})");
}

// Cookie names must be "sb-", some text, then "-auth-token", optionally with a ".N" chunk suffix;
// the table below pins each part of that rule.
TEST(SessionCookies, FindTheAccessTokenWholeChunkedOrPlain) {
  const std::string encoded = session_cookie_value("tok1");
  // The value split in two stands for a cookie stored in two chunks, ".0" holding the first half.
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
    // Tokens are compared as a vector, so they must come back in the header's order and without
    // duplicates.
    EXPECT_EQ(access_tokens_from_cookies(c.header), c.tokens) << c.name;
  }
}

// The query string is read into columns, filters, order and range, then turned into SQL fragments
// with the table aliased as _t.
TEST(TableQueryText, ReadsColumnsFiltersOrderAndRange) {
  const std::vector<std::string> columns{"id", "user_id", "name", "last_used", "created_at"};
  const QueryParams params{
      {"select", "id,name"},    {"user_id", "eq.42"},
      {"last_used", "is.null"}, {"order", "last_used.desc.nullslast,created_at.desc"},
      {"offset", "10"},         {"limit", "10"}};
  auto parsed = parse_table_query("app_profiles", params, columns);
  ASSERT_TRUE(std::holds_alternative<TableQuery>(parsed));
  const auto& query = std::get<TableQuery>(parsed);
  // Each column is double-quoted and prefixed with the alias.
  EXPECT_EQ(select_list(query.columns), R"(_t."id", _t."name")");
  SqlParams values;
  // The filters come out with last_used before user_id, the alphabetical order of their keys
  // rather than the order written above; "is.null" becomes literal SQL while the "eq" value goes
  // into a bound parameter.
  EXPECT_EQ(where_clause(query.filters, values),
            R"( where _t."last_used" is null and _t."user_id" = $1)");
  ASSERT_EQ(values.size(), 1u);
  // The parameter holds the text after "eq.", not the whole value.
  EXPECT_EQ(*values[0], "42");
  // "nullslast" becomes "nulls last"; a direction with no null option gives just "desc".
  EXPECT_EQ(order_clause(query.orders),
            R"( order by _t."last_used" desc nulls last, _t."created_at" desc)");
  EXPECT_EQ(query.offset, 10u);
  EXPECT_EQ(query.limit, 10u);
}

// Every refusal happens during parsing with status 400: 42703 (PostgreSQL's undefined-column code)
// for a name that is not a listed column, PGRST100 for text outside the grammar.
TEST(TableQueryText, RefusesAnythingOutsideTheLanguageBeforeItReachesSql) {
  const std::vector<std::string> columns{"id", "name"};
  const struct {
    // A quoted name followed by SQL still counts as a column name and fails the column check; a
    // filter key containing SQL fails the same way.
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

// Addresses must be ASCII with a non-empty local part, no leading or doubled dots, a single '@',
// and a dotted domain whose labels do not start with '-' or sit empty.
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
  // A 65-character local part is refused even though each of its characters is allowed.
  EXPECT_FALSE(looks_like_email(std::string(65, 'a') + "@example.com"));
}

// The origin is the lowercased scheme and host plus the port; path and query are dropped, and
// anything not an absolute http(s) URL gives nothing.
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

// Burst 3 at 0.5 tokens a second: one token comes back every 2 s.
TEST(RateLimiter, SpendsTheBurstThenRefillsPerKeyAndNeverLocksOutForGood) {
  using namespace std::chrono_literals;
  RateLimiter limiter({.burst = 3, .per_second = 0.5});
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.take("a", start), 0s) << i;
  const auto wait = limiter.take("a", start);
  // The three burst tokens are spent; the next one is 2 s away.
  EXPECT_EQ(retry_after_seconds(wait), 2);
  EXPECT_EQ(limiter.take("b", start), 0s) << "keys have buckets of their own";
  // At 1 s only half a token has come back; the refused take spends nothing, so the full token is
  // there at 2 s.
  EXPECT_GT(limiter.take("a", start + 1s), 0s) << "a refused request takes nothing";
  EXPECT_EQ(limiter.take("a", start + 2s), 0s);
  // The token that came back at 2 s was just taken.
  EXPECT_GT(limiter.take("a", start + 2s), 0s);
  // An hour refills 1,800 tokens' worth but the bucket holds at most the burst of 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.take("a", start + 1h), 0s) << i;

  // Default options place no limit at all.
  RateLimiter off({});
  for (int i = 0; i < 100; ++i) EXPECT_EQ(off.take("a", start), 0s);

  // A request may cost more than one token (its bytes): all of them, or nothing.
  RateLimiter bytes({.burst = 1000, .per_second = 100});
  EXPECT_EQ(bytes.take("a", 800, start), 0s);
  // 800 of 1,000 spent leaves 200; 500 needs 300 more, at 100 a second that is 3 s.
  EXPECT_EQ(retry_after_seconds(bytes.take("a", 500, start)), 3);
  // The refused 500 took nothing, so the 200 are still there.
  EXPECT_EQ(bytes.take("a", 200, start), 0s);
  EXPECT_GT(bytes.take("a", 1, start), 0s);
}

// With room for 8 keys, a flood of fresh keys must be admitted, yet must not push out a spent
// bucket and so give its key a new burst.
TEST(RateLimiter, AFullTableNeverRefusesAFreshKeyAndKeepsTheSpentBuckets) {
  using namespace std::chrono_literals;
  constexpr size_t kMaxKeys = 8;
  // 0.01 tokens a second: a spent bucket stays empty for 100 s.
  RateLimiter limiter({.burst = 3, .per_second = 0.01}, kMaxKeys);
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.take("guessed", start), 0s) << i;
  EXPECT_GT(limiter.take("guessed", start), 0s);
  for (int i = 0; i < 1000; ++i) {
    const auto now = start + std::chrono::milliseconds(i);
    ASSERT_EQ(limiter.take("flood" + std::to_string(i), now), 0s) << i;
    // The table never grows past its limit, so room is made by dropping entries.
    ASSERT_LE(limiter.size(), kMaxKeys) << i;
  }
  // The flood's buckets were fuller than the spent one, so they made the room.
  EXPECT_GT(limiter.take("guessed", start + 1s), 0s);
}

// Once a bucket has refilled to full it carries no state worth keeping and may be dropped during a
// take.
TEST(RateLimiter, FullBucketsAreForgottenOnTheirOwnAndKeysOfAnyLengthAreTheirOwn) {
  using namespace std::chrono_literals;
  RateLimiter limiter({.burst = 2, .per_second = 1});
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  // Two keys of 1 MiB differing only in their last byte must get separate buckets.
  const std::string long_key(1 << 20, 'a');
  std::string other_long_key = long_key;
  other_long_key.back() = 'b';
  for (int i = 0; i < 2; ++i) EXPECT_EQ(limiter.take(long_key, start), 0s);
  EXPECT_GT(limiter.take(long_key, start), 0s);
  EXPECT_EQ(limiter.take(other_long_key, start), 0s) << "keys differing in one byte differ";
  for (int i = 0; i < 50; ++i) limiter.take("k" + std::to_string(i), start);
  // long_key, other_long_key and the 50 short keys.
  EXPECT_EQ(limiter.size(), 52u);
  limiter.take("late", start + 2min);
  // Two minutes refill every bucket (burst 2 at 1 a second needs at most 2 s), so the take for
  // "late" leaves only its own entry.
  EXPECT_EQ(limiter.size(), 1u) << "the refilled buckets went without the table filling up";

  limiter.take("given", start);
  // give_back returns the token just taken, so the burst of 2 is whole again.
  limiter.give_back("given", start);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(limiter.take("given", start), 0s) << i;
}

// Burst 2 at 2/600 per second: one attempt comes back every 300 s, both within 10 minutes.
TEST(SignInThrottle, OnlyWrongPasswordsSpendAndTheOwnersClientKeepsAnAllowanceOfItsOwn) {
  using namespace std::chrono_literals;
  SignInThrottle throttle({.burst = 2, .per_second = 2.0 / 600});
  const auto start = RateLimiter::Clock::time_point{} + 1h;
  const std::string owner = "ana@example.com";
  // A right password: the admission is refunded and the client is remembered for the account, so
  // correct sign-ins cost nothing.
  const auto right = [&](const std::string& client, auto now) {
    const auto admission = throttle.admit(owner, client, now);
    if (!admission.admitted) return false;
    throttle.refund(admission, owner, client, now);
    throttle.remember(owner, client, now);
    return true;
  };
  // A wrong password keeps what admit took.
  const auto wrong = [&](const std::string& account, const std::string& client, auto now) {
    return throttle.admit(account, client, now).admitted;
  };
  // Five right sign-ins pass the burst of 2 only because each is refunded.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(right("10.0.0.1", start)) << i;

  // Guesses from elsewhere spend the account's allowance, as for an address without one.
  for (const std::string& account : {owner, std::string("nobody@example.com")}) {
    // The account's allowance is shared across clients: two guesses from different clients pass, a
    // third is refused, whether or not the account exists.
    EXPECT_TRUE(wrong(account, "10.0.0.7", start));
    EXPECT_TRUE(wrong(account, "10.0.0.8", start));
    const auto refused = throttle.admit(account, "10.0.0.9", start);
    EXPECT_FALSE(refused.admitted) << account;
    EXPECT_GT(refused.wait, 0s);
  }
  // Even the right password is refused from an unknown client while the account's allowance is
  // spent.
  EXPECT_FALSE(right("10.0.0.2", start)) << "a client the account never signed in from waits";
  // The remembered client draws on its own allowance, untouched by the guesses from elsewhere.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(right("10.0.0.1", start + 1s)) << i;

  // The owner's client has an allowance of its own for typing mistakes, and no more.
  EXPECT_TRUE(wrong(owner, "10.0.0.1", start + 2s));
  EXPECT_TRUE(wrong(owner, "10.0.0.1", start + 2s));
  EXPECT_FALSE(right("10.0.0.1", start + 2s));
  // 600 s at 2/600 a second bring back 2 attempts to the account's allowance.
  EXPECT_TRUE(right("10.0.0.2", start + 10min)) << "the account's allowance came back";

  // The third argument bounds how many accounts are remembered: ten are remembered and three kept.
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
  // A fresh throttle knows no client at all.
  EXPECT_FALSE(SignInThrottle({.burst = 0}).knows("ana@example.com", "10.0.0.2"));
}

// C0 controls (CR, LF, tab), DEL and a two-byte UTF-8 C1 character count as control characters;
// letters, punctuation and the no-break space do not.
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

// A NUL in any string or key, escaped or raw and at any depth, makes the body unacceptable; the
// other escapes do not.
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

TEST(SharedTelemetryAllowance, SpendsRowsAndBytesThenRefillsWithinAMinute) {
  // A zero limit leaves that measure unchecked: the rows allowance ignores bytes and the bytes
  // allowance ignores rows.
  SharedTelemetryAllowance rows({.rows_per_minute = 2, .bytes_per_minute = 0});
  SharedTelemetryAllowance bytes({.rows_per_minute = 0, .bytes_per_minute = 60000});
  const auto start = SharedTelemetryAllowance::Clock::now();
  // Each take is one row with the given bytes; the 100,000 bytes count for nothing here.
  EXPECT_EQ(rows.take(100000, start).count(), 0);
  EXPECT_EQ(rows.take(100000, start).count(), 0);
  // With both rows spent, one row comes back after 60 / 2 = 30 s.
  const auto wait = rows.take(1, start);
  EXPECT_GT(wait, std::chrono::seconds(29));
  EXPECT_LE(wait, std::chrono::seconds(30));
  EXPECT_EQ(rows.take(1, start + std::chrono::seconds(30)).count(), 0);

  EXPECT_EQ(bytes.take(50000, start).count(), 0);
  // 20,000 more wanted, 10,000 left: 10 s until the rest has come back.
  EXPECT_EQ(std::chrono::ceil<std::chrono::seconds>(bytes.take(20000, start)).count(), 10);
  // The refused 20,000 spent nothing, so the 10,000 left are still there.
  EXPECT_EQ(bytes.take(10000, start).count(), 0);
}

// The table is full, so a newcomer gets in only by displacing a holder: first one from an address
// holding more than its share, else the holder furthest behind the floor, and never when the
// newcomer itself is behind the floor.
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
    // Capacity equals the number of holders, so the newcomer always meets a full table.
    limits.max_waiting_readers = c.holders.size();
    limits.body_window = milliseconds(1000);
    // bytes per 1,000 ms window is bytes per second; 0 turns the floor off.
    limits.body_bytes_per_window = c.floor_bytes_per_second;
    WaitingReaders readers(limits);
    const auto now = std::chrono::steady_clock::now();
    const auto reader = [&](const Waiting& waiting) {
      // The start time is backdated by the case's wait; the socket is -1 unless set.
      return WaitingReaders::Reader{waiting.address, -1, now - waiting.waited, waiting.bytes};
    };
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < c.holders.size(); ++i) {
      auto holder = reader(c.holders[i]);
      // Sockets 100 + i tie a displaced socket back to its holder's index.
      holder.sock = static_cast<int>(100 + i);
      const auto taken = readers.take(holder);
      ASSERT_TRUE(taken.has_value());
      EXPECT_FALSE(taken->displaced.has_value());
      ids.push_back(taken->id);
    }
    const auto newcomer = readers.take(reader(c.newcomer));
    EXPECT_EQ(newcomer.has_value(), c.replaced.has_value());
    if (newcomer && c.replaced) {
      // The displaced socket is handed back so that its connection can be closed.
      EXPECT_EQ(newcomer->displaced, std::optional<int>(static_cast<int>(100 + *c.replaced)));
    }
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(readers.give_up(ids[i]), c.replaced != i) << i;
    if (newcomer) {
      // The newcomer's own place is released as well.
      EXPECT_TRUE(readers.give_up(newcomer->id));
    }
  }
}

}  // namespace
}  // namespace morv::backend

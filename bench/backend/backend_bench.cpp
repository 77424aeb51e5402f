// Per-request costs of the service that do not depend on the database: the password KDF (one
// per sign-in, sign-up and password change), token checks and cookie reading (one per call), and
// a limiter taking a new key when its table is full.
#include <benchmark/benchmark.h>

#include "backend/crypto.h"
#include "backend/jwt.h"
#include "backend/rate_limit.h"
#include "backend/service.h"
#include "backend/table_query.h"

namespace morv::backend {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hash_password("correct horse battery"));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond)->Iterations(8);

std::string sample_token() {
  return sign_access_token(
      {"9f1c5d1e-0000-4000-8000-000000000001", "9f1c5d1e-0000-4000-8000-000000000002",
       "ana@example.com", "authenticated", 0, 4'000'000'000},
      "http://127.0.0.1:54321/auth/v1", kSecret);
}

void BM_VerifyAccessToken(benchmark::State& state) {
  const std::string token = sample_token();
  for (auto _ : state) benchmark::DoNotOptimize(verify_access_token(token, kSecret, 1));
}
BENCHMARK(BM_VerifyAccessToken);

void BM_SessionFromChunkedCookies(benchmark::State& state) {
  const std::string value =
      "base64-" + base64url_encode(R"({"access_token":")" + sample_token() +
                                   R"(","refresh_token":"r","user":{"id":"x"}})");
  const size_t half = value.size() / 2;
  const std::string header = "theme=dark; sb-127-auth-token.0=" + value.substr(0, half) +
                             "; sb-127-auth-token.1=" + value.substr(half);
  for (auto _ : state) benchmark::DoNotOptimize(access_tokens_from_cookies(header));
}
BENCHMARK(BM_SessionFromChunkedCookies);

void BM_ParseTableQuery(benchmark::State& state) {
  const std::vector<std::string> columns{"id",     "user_id",    "name",
                                         "status", "confidence", "created_at"};
  const QueryParams params{{"select", "*"},
                           {"user_id", "eq.9f1c5d1e-0000-4000-8000-000000000001"},
                           {"order", "created_at.desc"},
                           {"offset", "10"},
                           {"limit", "10"}};
  for (auto _ : state) {
    auto parsed = parse_table_query("audit_sessions", params, columns);
    SqlParams values;
    benchmark::DoNotOptimize(where_clause(std::get<TableQuery>(parsed).filters, values));
  }
}
BENCHMARK(BM_ParseTableQuery);

// A flood of new keys into a full limiter: each one gets a bucket, the fullest buckets make room.
void BM_RateLimiterNewKeyIntoAFullTable(benchmark::State& state) {
  constexpr size_t kKeys = 100000;
  RateLimiter limiter({.burst = 10, .per_second = 10.0 / 300}, kKeys);
  const auto now = RateLimiter::Clock::now();
  for (size_t i = 0; i < kKeys; ++i) limiter.take("held" + std::to_string(i) + "@example.com", now);
  size_t key = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(limiter.take("new" + std::to_string(key++) + "@example.com", now));
  }
  state.counters["held"] = static_cast<double>(limiter.size());
}
BENCHMARK(BM_RateLimiterNewKeyIntoAFullTable);

}  // namespace
}  // namespace morv::backend

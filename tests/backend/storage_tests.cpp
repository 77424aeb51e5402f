// What callers can make the service store: signed-in users' telemetry, against budgets of its
// own and a share of the tables' cap, and refresh tokens, whose rotation is throttled and whose
// spent ones are deleted. The services run with small limits.
#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "flood_clients.h"
#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

using Clock = std::chrono::steady_clock;

class Storage : public ServiceTest {
 protected:
  static int64_t usage(const std::string& column) {
    return std::stoll(
        service().admin_sql("select " + column + " from public.telemetry_usage")[0][0]);
  }

  static Reply refresh_from(ServiceHarness& harness, const std::string& source,
                            const std::string& token) {
    return harness.call_from(source, "POST", "/auth/v1/token?grant_type=refresh_token",
                             R"({"refresh_token":")" + token + R"("})");
  }
};

TEST_F(Storage, SignedInReportsKeepToTheirBudgetsAndLeaveAnonymousOnesTheirShare) {
  // Anonymous rows, which the signed-in users' part must not count.
  for (int i = 0; i < 15; ++i) {
    ASSERT_EQ(
        service().call_from("127.0.3.100", "POST", "/api/errors", report("anon ", 3000)).status,
        204);
  }
  // The share case (the first) has a cap that puts the signed-in users' part 30,000 bytes above
  // what they hold, and the whole cap well above what all rows hold.
  const int64_t signed_in_cap = usage("signed_in_bytes") + 30000;
  const int64_t share =
      std::clamp<int64_t>(signed_in_cap * 100 / (usage("bytes") + 2 * signed_in_cap), 1, 99);
  const int64_t cap = signed_in_cap * 100 / share + 1;
  const std::vector<std::string> lifted = {"MORV_BACKEND_TELEMETRY_PER_MINUTE=1000",
                                           "MORV_BACKEND_TELEMETRY_BYTES_PER_MINUTE=0",
                                           "MORV_BACKEND_SIGNED_IN_TELEMETRY_ROWS_PER_MINUTE=0",
                                           "MORV_BACKEND_SIGNED_IN_TELEMETRY_BYTES_PER_MINUTE=0"};
  const struct {
    const char* budget;
    std::vector<std::string> settings;  // before the lifted ones, so they win
    int accounts, reports_each;
    size_t report_bytes;
    bool per_account;  // the bounds hold for each account rather than for all together
    int least_stored, most_stored;
    double refilled_per_second;
  } cases[] = {
      // Rows of about 3,100 bytes fill 30,000 in 10.
      {"share of the cap",
       {"MORV_BACKEND_TELEMETRY_MAX_BYTES=" + std::to_string(cap),
        "MORV_BACKEND_SIGNED_IN_TELEMETRY_SHARE=" + std::to_string(share)},
       4,
       4,
       3000,
       false,
       9,
       11,
       0},
      // 13 reports of 3,000 bytes fill 40,000.
      {"one account's bytes",
       {"MORV_BACKEND_TELEMETRY_BYTES_PER_MINUTE=40000"},
       2,
       20,
       3000,
       true,
       13,
       14,
       40000.0 / 60 / 3000},
      {"all accounts' rows",
       {"MORV_BACKEND_SIGNED_IN_TELEMETRY_ROWS_PER_MINUTE=20"},
       8,
       5,
       40,
       false,
       20,
       21,
       20.0 / 60},
      {"all accounts' bytes",
       {"MORV_BACKEND_SIGNED_IN_TELEMETRY_BYTES_PER_MINUTE=40000"},
       8,
       3,
       3000,
       false,
       13,
       14,
       40000.0 / 60 / 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    std::vector<std::string> settings = c.settings;
    settings.insert(settings.end(), lifted.begin(), lifted.end());
    ServiceHarness reporting(settings);
    reporting.start();
    const std::string marker = unique("signed") + " ";
    std::vector<Account> accounts;
    for (int i = 0; i < c.accounts; ++i) accounts.push_back(reporting.sign_up("reporter"));
    // Round after round, each account posts from an address of its own, a different one each
    // round: its budget is the account's wherever it reports from.
    std::vector<int> stored(accounts.size());
    int throttled = 0;
    const auto started = Clock::now();
    for (int round = 0; round < c.reports_each; ++round) {
      for (size_t a = 0; a < accounts.size(); ++a) {
        const Reply reply = reporting.call_from(
            "127.0.2." + std::to_string(a * 4 + round % 4 + 1), "POST", "/api/errors",
            report(marker, c.report_bytes), {{"Cookie", accounts[a].cookie()}});
        stored[a] += reply.status == 204;
        throttled += reply.status == 429 && std::atoi(reply.header("Retry-After").c_str()) >= 1;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const int most = c.most_stored + static_cast<int>(seconds * c.refilled_per_second);
    int total = 0;
    for (int count : stored) {
      total += count;
      if (c.per_account) {
        EXPECT_GE(count, c.least_stored);
        EXPECT_LE(count, most);
      }
    }
    EXPECT_EQ(total + throttled, c.accounts * c.reports_each);
    if (!c.per_account) {
      EXPECT_GE(total, c.least_stored);
      EXPECT_LE(total, most);
    }
    EXPECT_EQ(reporting.admin_sql("select count(*) from public.error_reports where message like $1",
                                  {marker + "%"})[0][0],
              std::to_string(total));
    if (c.refilled_per_second == 0) {
      EXPECT_GE(usage("signed_in_bytes"), signed_in_cap);
      EXPECT_LT(usage("signed_in_bytes"), signed_in_cap + 4000);
    }

    // Anonymous reports are still taken, from addresses that reported nothing yet.
    for (int address = 1; address <= 3; ++address) {
      EXPECT_EQ(reporting
                    .call_from("127.0.3." + std::to_string(address), "POST", "/api/errors",
                               report(marker, 3000))
                    .status,
                204)
          << address;
    }
  }
}

TEST_F(Storage, RefreshesAreThrottledPerClientAndPerSessionAndSpentTokensAreDeleted) {
  ServiceHarness auth({"MORV_BACKEND_REFRESH_LIMIT=6/60", "MORV_BACKEND_SESSION_REFRESH_LIMIT=4/60",
                       "MORV_BACKEND_REFRESH_REUSE_SECONDS=1"});
  auth.start();
  const auto rows_of = [&](const Account& account) {
    return std::stoi(
        auth.admin_sql("select count(*) from auth.refresh_tokens r join "
                       "auth.sessions s on s.id = r.session_id where s.user_id = $1",
                       {account.user_id})[0][0]);
  };
  const auto user_status = [&](const std::string& access_token) {
    return auth.call("GET", "/auth/v1/user", "", {{"Authorization", "Bearer " + access_token}})
        .status;
  };
  const auto expect_throttled = [](const Reply& reply) {
    EXPECT_EQ(reply.status, 429) << reply.body;
    EXPECT_EQ(reply.text("code"), "over_request_rate_limit");
    EXPECT_GE(std::atoi(reply.header("Retry-After").c_str()), 1);
  };

  // Three tabs refreshing one token at once, as the web client's do, all stay signed in.
  const Account tabs = auth.sign_up("tabs");
  std::vector<std::future<Reply>> racing;
  for (int tab = 0; tab < 3; ++tab) {
    racing.push_back(std::async(
        std::launch::async, [&] { return refresh_from(auth, "127.0.4.1", tabs.refresh_token); }));
  }
  std::string successor;
  for (auto& tab : racing) {
    const Reply reply = tab.get();
    ASSERT_EQ(reply.status, 200) << reply.body;
    if (successor.empty()) successor = reply.text("refresh_token");
    EXPECT_EQ(reply.text("refresh_token"), successor);
  }

  // One session, from a new address each time: its fifth refresh within the minute waits, and
  // its token is still good.
  const Account roaming = auth.sign_up("roaming");
  std::string token = roaming.refresh_token;
  for (int i = 0; i < 4; ++i) {
    const Reply reply = refresh_from(auth, "127.0.5." + std::to_string(i + 1), token);
    ASSERT_EQ(reply.status, 200) << i << ": " << reply.body;
    token = reply.text("refresh_token");
  }
  expect_throttled(refresh_from(auth, "127.0.5.9", token));

  // One client with many sessions: its seventh refresh within the minute waits; the session
  // refreshes from elsewhere.
  std::vector<Account> sessions;
  for (int i = 0; i < 7; ++i) sessions.push_back(auth.sign_up("crowd"));
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(refresh_from(auth, "127.0.6.1", sessions[i].refresh_token).status, 200) << i;
  }
  expect_throttled(refresh_from(auth, "127.0.6.1", sessions[6].refresh_token));
  EXPECT_EQ(refresh_from(auth, "127.0.6.2", sessions[6].refresh_token).status, 200);

  // A session keeps its current token and those rotated within the reuse interval only.
  const Account kept = auth.sign_up("kept");
  const Reply first = refresh_from(auth, "127.0.7.1", kept.refresh_token);
  ASSERT_EQ(first.status, 200) << first.body;
  const Reply second = refresh_from(auth, "127.0.7.1", first.text("refresh_token"));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(rows_of(kept), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Reply third = refresh_from(auth, "127.0.7.1", second.text("refresh_token"));
  ASSERT_EQ(third.status, 200) << third.body;
  EXPECT_EQ(rows_of(kept), 2);

  // A token with a tag that does not hold is made up, and ends nothing.
  std::string forged = third.text("refresh_token");
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(refresh_from(auth, "127.0.7.2", forged).text("code"), "refresh_token_not_found");
  EXPECT_EQ(user_status(third.text("access_token")), 200);
  // A spent token presented again after it was deleted still ends its session.
  const Reply replayed = refresh_from(auth, "127.0.7.2", kept.refresh_token);
  EXPECT_EQ(replayed.text("code"), "refresh_token_already_used") << replayed.body;
  EXPECT_EQ(user_status(third.text("access_token")), 403);

  // The sweep at start-up deletes the tokens of ended sessions and every spent one whose
  // interval has passed; the current tokens of live sessions stay.
  EXPECT_EQ(auth.call("POST", "/auth/v1/logout?scope=global", "", sessions[0].bearer()).status,
            204);
  auth.stop();
  auth.start();
  EXPECT_EQ(rows_of(kept), 0);
  EXPECT_EQ(rows_of(sessions[0]), 0);
  EXPECT_EQ(rows_of(tabs), 1);
  EXPECT_EQ(rows_of(roaming), 1);
  EXPECT_EQ(refresh_from(auth, "127.0.8.1", successor).status, 200);
}

}  // namespace
}  // namespace morv::backend::testing

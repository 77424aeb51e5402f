// The authentication routes under the settings that guard them: throttles per client, account
// and address, e-mail confirmation, mailed links, and refreshes racing each other. Each test
// starts a service of its own with small limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "backend/service.h"
#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

class Auth : public OwnServiceTest {
 protected:
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             httplib::Headers headers = {}) {
    return service().call(method, path, body, std::move(headers));
  }
  // A sign-up as the page's client sends it: a PKCE flow, with the fixture's verifier.
  Reply sign_up(const std::string& email, const std::string& password) {
    return call(
        "POST", "/auth/v1/signup",
        R"({"email":")" + email + R"(","password":")" + password + R"(",)" + challenge() + "}");
  }
  // The members of a request that starts a PKCE flow with the fixture's verifier.
  std::string challenge() const {
    return R"("code_challenge":")" + base64url_encode(sha256(verifier_)) +
           R"(","code_challenge_method":"s256")";
  }
  Reply sign_in(const std::string& email, const std::string& password) {
    return call("POST", "/auth/v1/token?grant_type=password",
                R"({"email":")" + email + R"(","password":")" + password + R"("})");
  }
  Reply recover(const std::string& email) {
    return call("POST", "/auth/v1/recover", R"({"email":")" + email + R"("})");
  }
  Reply refresh(const std::string& token) {
    return call("POST", "/auth/v1/token?grant_type=refresh_token",
                R"({"refresh_token":")" + token + R"("})");
  }
  Reply user(const std::string& access_token) {
    return call("GET", "/auth/v1/user", "", {{"Authorization", "Bearer " + access_token}});
  }

  std::vector<std::string> links_to(const std::string& email) { return service().links_to(email); }

  // Opens a mailed link: the access token of the session its redirect carries, or that the code
  // it hands out is exchanged for with the fixture's verifier, or empty.
  std::string open(const std::string& link) {
    const Reply opened = call("GET", link);
    EXPECT_EQ(opened.status, 303) << opened.body;
    const std::string location = opened.header("Location");
    size_t code = location.find("?code=");
    if (code == std::string::npos) code = location.find("&code=");
    if (code == std::string::npos) return fragment_value(location, "access_token");
    return call("POST", "/auth/v1/token?grant_type=pkce",
                R"({"auth_code":")" + location.substr(code + 6) + R"(","code_verifier":")" +
                    verifier_ + R"("})")
        .text("access_token");
  }

 private:
  const std::string verifier_ = base64url_encode(random_bytes(32));
};

std::set<std::string> keys(const Reply& reply) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  std::set<std::string> names;
  if (parser.parse(reply.body).get(object)) return names;
  for (auto field : object) names.emplace(field.key);
  return names;
}

TEST_F(Auth, WrongPasswordsAreThrottledPerAccountAndTheOwnerGetsBackIn) {
  // A token every 5 s: long enough that none comes back while a loaded machine hashes the
  // passwords below, short enough to wait for at the end.
  start({"MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=3/15"});
  const Account ana = service().sign_up("guessed");
  const Account bob = service().sign_up("bystander");
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(sign_in(ana.email, "wrong-password").text("code"), "invalid_credentials");
  }
  // Upper case names the same account.
  std::string upper = ana.email;
  upper[0] = static_cast<char>(::toupper(upper[0]));
  for (const std::string& email : {ana.email, upper}) {
    const Reply throttled = sign_in(email, "wrong-password");
    EXPECT_EQ(throttled.status, 429) << throttled.body;
    EXPECT_EQ(throttled.text("code"), "over_request_rate_limit");
    EXPECT_GE(std::stoi(throttled.header("Retry-After")), 1);
  }
  EXPECT_EQ(sign_in(bob.email, bob.password).status, 200);

  // The bucket refills: the owner is slowed down, never locked out.
  const Reply throttled = sign_in(ana.email, ana.password);
  ASSERT_EQ(throttled.status, 429);
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(throttled.header("Retry-After"))));
  EXPECT_EQ(sign_in(ana.email, ana.password).status, 200);
}

TEST_F(Auth, EachKindOfRequestIsThrottledPerClient) {
  start({"MORV_BACKEND_SIGN_IN_LIMIT=3/60", "MORV_BACKEND_RECOVER_LIMIT=2/60",
         "MORV_BACKEND_VERIFY_LIMIT=2/60"});
  const struct {
    const char* name;
    int allowed;
    std::function<Reply(int)> request;
  } cases[] = {
      {"sign-in and sign-up share a bucket", 3,
       [&](int i) {
         return i % 2 ? sign_up(address("flood"), "long-enough-1")
                      : sign_in(address("flood"), "long-enough-1");
       }},
      {"reset requests", 2, [&](int) { return recover(address("flood")); }},
      {"opened links", 2,
       [&](int) { return call("GET", "/auth/v1/verify?type=recovery&token=made-up"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.allowed; ++i) EXPECT_NE(c.request(i).status, 429) << i;
    const Reply throttled = c.request(c.allowed);
    EXPECT_EQ(throttled.status, 429) << throttled.body;
    EXPECT_EQ(throttled.text("code"), "over_request_rate_limit");
    EXPECT_FALSE(throttled.header("Retry-After").empty());
  }
}

TEST_F(Auth, QueuedPasswordChecksLeaveTheDatabaseToOtherRequests) {
  start({"MORV_BACKEND_PASSWORD_HASHES=1"});
  const Account ana = service().sign_up("reader");
  constexpr int kSignIns = 16;
  std::atomic<int> answered = 0;
  std::atomic<int> refused = 0;
  std::vector<std::thread> guesses;
  for (int i = 0; i < kSignIns; ++i) {
    guesses.emplace_back([&] {
      if (sign_in(ana.email, "wrong-password").text("code") == "invalid_credentials") ++refused;
      ++answered;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (answered == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One hash at a time: the other checks wait for it without holding a connection, so a
  // signed-in user's reads are answered while they queue.
  for (int read = 0; read < 5; ++read) EXPECT_EQ(user(ana.access_token).status, 200);
  EXPECT_LT(answered.load(), kSignIns / 4);
  for (auto& guess : guesses) guess.join();
  EXPECT_EQ(refused.load(), kSignIns);
}

TEST_F(Auth, MailsToOneAddressAreLimitedWhetherOrNotItHasAnAccount) {
  start({"MORV_BACKEND_EMAIL_CONFIRMATION=on", "MORV_BACKEND_EMAIL_LIMIT=1/60"});
  const std::string ana = address("mailbox");
  const std::string nobody = address("nobody");
  EXPECT_EQ(sign_up(ana, "long-enough-1").status, 200);
  EXPECT_EQ(recover(nobody).status, 200);
  for (int i = 0; i < 5; ++i) {
    for (const Reply& again : {sign_up(ana, "long-enough-1"), recover(ana), recover(nobody)}) {
      EXPECT_EQ(again.status, 429) << again.body;
      EXPECT_EQ(again.text("code"), "over_email_send_rate_limit");
      EXPECT_GE(std::stoi(again.header("Retry-After")), 1);
    }
  }
  EXPECT_EQ(links_to(ana).size(), 1u);
}

TEST_F(Auth, ConfirmationGatesTheSessionAndTellsNothingAboutTakenAddresses) {
  start({"MORV_BACKEND_EMAIL_CONFIRMATION=on"});
  const std::string email = address("owner");
  const Reply squatted = sign_up(email, "squatter-pass");
  ASSERT_EQ(squatted.status, 200) << squatted.body;
  EXPECT_TRUE(squatted.text("access_token").empty());
  EXPECT_EQ(squatted.text("email"), email);
  ASSERT_EQ(links_to(email).size(), 1u);
  EXPECT_EQ(sign_in(email, "squatter-pass").text("code"), "email_not_confirmed");
  EXPECT_EQ(sign_in(email, "wrong-password").text("code"), "invalid_credentials");
  // Nothing is an account yet: a reset request mails nothing.
  ASSERT_EQ(recover(email).status, 200);
  EXPECT_EQ(links_to(email).size(), 1u);

  // The owner signs up too; the owner's link makes the account and ends the squatter's claim.
  const Reply owned = sign_up(email, "owner-pass-1");
  ASSERT_EQ(owned.status, 200);
  EXPECT_EQ(keys(owned), keys(squatted));
  const auto links = links_to(email);
  ASSERT_EQ(links.size(), 2u);
  const std::string access = open(links[1]);
  ASSERT_FALSE(access.empty());
  EXPECT_EQ(user(access).text("email"), email);
  EXPECT_TRUE(open(links[0]).empty());
  EXPECT_EQ(sign_in(email, "squatter-pass").text("code"), "invalid_credentials");
  EXPECT_EQ(sign_in(email, "owner-pass-1").status, 200);

  // A sign-up for the confirmed address answers as a new one does, with the same id as before,
  // and mails the owner a reset link instead of a confirmation; a sign-in with its password
  // answers as one after a new address's sign-up.
  const Reply again = sign_up(email, "another-pass-1");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(keys(again), keys(squatted));
  EXPECT_EQ(owned.text("id"), squatted.text("id"));
  EXPECT_EQ(again.text("id"), owned.text("id"));
  EXPECT_NE(again.text("id"), user(access).text("id"));
  ASSERT_EQ(links_to(email).size(), 3u);
  EXPECT_NE(links_to(email)[2].find("type=recovery"), std::string::npos);
  EXPECT_EQ(sign_in(email, "another-pass-1").text("code"), "email_not_confirmed");
  EXPECT_EQ(sign_in(email, "owner-pass-1").status, 200);

  // A username an account has fails alike for a new address and for one with an account.
  const std::string name = "name_" + lower_ascii(base64url_encode(random_bytes(4)));
  const auto with_name = [&](const std::string& address_to) {
    return call("POST", "/auth/v1/signup",
                R"({"email":")" + address_to + R"(","password":"long-enough-1",)" + challenge() +
                    R"(,"data":{"username":")" + name + R"("}})");
  };
  const std::string named = address("named");
  ASSERT_EQ(with_name(named).status, 200);
  ASSERT_FALSE(open(links_to(named).back()).empty());
  for (const std::string& taken_by_other : {address("fresh"), email}) {
    const Reply refused = with_name(taken_by_other);
    EXPECT_EQ(refused.status, 422) << refused.body;
    EXPECT_NE(refused.text("msg").find("Database error"), std::string::npos);
  }
}

// Pages elsewhere can have a visitor's browser open made-up links (an image needs no
// preflight): they spend the visitor's allowance, never its own link or the code it hands out.
TEST_F(Auth, MadeUpLinksSpendTheClientsAllowanceButNeverItsOwnLink) {
  start({"MORV_BACKEND_EMAIL_CONFIRMATION=on", "MORV_BACKEND_VERIFY_LIMIT=3/600"});
  const std::string visitor = "127.0.0.9";
  const std::string email = address("visitor");
  const std::string verifier = base64url_encode(random_bytes(32));
  ASSERT_EQ(
      service()
          .call_from(
              visitor, "POST", "/auth/v1/signup",
              R"({"email":")" + email + R"(","password":"visitor-pass-1","code_challenge":")" +
                  base64url_encode(sha256(verifier)) + R"(","code_challenge_method":"s256"})")
          .status,
      200);
  const std::string link = links_to(email).at(0);
  const auto get = [&](const std::string& path) {
    return service().call_from(visitor, "GET", path);
  };
  for (int i = 0; i < 6; ++i) {
    const Reply opened = get("/auth/v1/verify?type=signup&token=made-up-" + std::to_string(i));
    EXPECT_EQ(opened.status, i < 3 ? 303 : 429) << i;
  }
  // The live link opens as often as its own allowance lets it.
  std::string location;
  for (int i = 0; i < 3; ++i) {
    const Reply opened = get(link);
    ASSERT_EQ(opened.status, 303) << i;
    location = opened.header("Location");
  }
  EXPECT_EQ(get(link).status, 429);

  const auto exchange = [&](const std::string& code) {
    return service().call_from(
        visitor, "POST", "/auth/v1/token?grant_type=pkce",
        R"({"auth_code":")" + code + R"(","code_verifier":")" + verifier + R"("})");
  };
  EXPECT_EQ(exchange("made-up").status, 429);
  const Reply session = exchange(location.substr(location.find("code=") + 5));
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(user(session.text("access_token")).text("email"), email);
}

TEST_F(Auth, ResetLinksStandSideBySideUntilOneIsUsedOrThePasswordChanges) {
  start({});
  const Account ana = service().sign_up("links");
  ASSERT_EQ(recover(ana.email).status, 200);
  ASSERT_EQ(recover(ana.email).status, 200);
  auto links = links_to(ana.email);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_FALSE(open(links[0]).empty());
  EXPECT_TRUE(open(links[0]).empty());
  EXPECT_TRUE(open(links[1]).empty());

  ASSERT_EQ(recover(ana.email).status, 200);
  ASSERT_EQ(call("PUT", "/auth/v1/user", R"({"password":"changed-pass-1"})", ana.bearer()).status,
            200);
  EXPECT_TRUE(open(links_to(ana.email).back()).empty());
}

TEST_F(Auth, AddressesOutsidePlainAsciiAreRefusedNotFailed) {
  start({});
  for (const std::string email : {"ÄBC@example.com", "abc@exämple.com"}) {
    SCOPED_TRACE(email);
    for (const Reply& refused : {sign_up(email, "long-enough-1"), recover(email)}) {
      EXPECT_EQ(refused.status, 400) << refused.body;
      EXPECT_EQ(refused.text("code"), "validation_failed");
    }
    EXPECT_EQ(sign_in(email, "long-enough-1").text("code"), "invalid_credentials");
  }
  const Reply bell = call("POST", "/auth/v1/signup",
                          R"({"email":")" + address("bell") +
                              R"(","password":"long-enough-1","data":{"username":"a\u0007b"}})");
  EXPECT_EQ(bell.status, 400);
  EXPECT_EQ(bell.text("code"), "validation_failed");
}

TEST_F(Auth, EndedAndUnrenewedSessionsAreSweptWithTheirTokens) {
  start({});
  const Account ended = service().sign_up("ended");
  const Account idle = service().sign_up("idle");
  const Account live = service().sign_up("live");
  // Made long ago, renewed yesterday: a session's age is its last renewal's, not its start's.
  Account renewed = service().sign_up("renewed");
  ASSERT_EQ(call("POST", "/auth/v1/logout?scope=local", "", ended.bearer()).status, 204);
  const auto renewed_ago = [&](const Account& account, const std::string& age) {
    service().admin_sql(
        "update auth.refresh_tokens set created_at = now() - $2::interval where session_id in "
        "(select id from auth.sessions where user_id = $1)",
        {account.user_id, age});
  };
  renewed_ago(idle, "31 days");
  renewed_ago(live, "29 days");
  const Reply renewal = refresh(renewed.refresh_token);
  ASSERT_EQ(renewal.status, 200) << renewal.body;
  renewed.refresh_token = renewal.text("refresh_token");
  service().admin_sql(
      "update auth.refresh_tokens set created_at = now() - case when revoked "
      "then interval '40 days' else interval '1 day' end, revoked_at = case when revoked "
      "then now() - interval '40 days' end where session_id in "
      "(select id from auth.sessions where user_id = $1)",
      {renewed.user_id});
  service().admin_sql(
      "update auth.sessions set created_at = now() - interval '40 days' where user_id = $1",
      {renewed.user_id});
  // The sweep runs as the service starts.
  service().stop();
  service().start();

  const struct {
    const Account& account;
    const char* rows;
  } cases[] = {{ended, "0 0"}, {idle, "0 0"}, {live, "1 1"}, {renewed, "1 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account.email);
    EXPECT_EQ(service().admin_sql(
                  "select (select count(*) from auth.sessions where user_id = $1) || ' ' || "
                  "(select count(*) from auth.refresh_tokens r join auth.sessions s "
                  "on s.id = r.session_id where s.user_id = $1)",
                  {c.account.user_id})[0][0],
              c.rows);
  }
  EXPECT_EQ(refresh(idle.refresh_token).text("code"), "refresh_token_not_found");
  EXPECT_EQ(refresh(live.refresh_token).status, 200);
  EXPECT_EQ(refresh(renewed.refresh_token).status, 200);
}

TEST_F(Auth, TabsRefreshingOneTokenAtOnceStaySignedIn) {
  start({"MORV_BACKEND_REFRESH_REUSE_SECONDS=1"});
  const Account ana = service().sign_up("tabs");
  auto first = std::async(std::launch::async, [&] { return refresh(ana.refresh_token); });
  auto second = std::async(std::launch::async, [&] { return refresh(ana.refresh_token); });
  const Reply a = first.get();
  const Reply b = second.get();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(a.text("refresh_token"), b.text("refresh_token"));
  EXPECT_EQ(user(a.text("access_token")).status, 200);
  EXPECT_EQ(user(b.text("access_token")).status, 200);

  // Past the interval the old token is a replay: the session ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(refresh(ana.refresh_token).text("code"), "refresh_token_already_used");
  EXPECT_EQ(user(a.text("access_token")).status, 403);
}

}  // namespace
}  // namespace morv::backend::testing

// The throttles against a client with many addresses: wrong passwords sent from elsewhere, pages
// of other sites posting forms, and password changes. Each test starts a service of its own with
// small limits; requests come from several 127.0.0.x addresses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "backend/crypto.h"
#include "backend/service.h"
#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

class Throttle : public OwnServiceTest {
 protected:
  Reply change_password_from(const std::string& source, const Account& account,
                             const std::string& password) {
    return change_password_from(source, account.bearer(), password);
  }
  Reply change_password_from(const std::string& source, const httplib::Headers& bearer,
                             const std::string& password) {
    return service().call_from(source, "PUT", "/auth/v1/user",
                               R"({"password":")" + password + R"("})", bearer);
  }

  // The session a reset link mailed to `email` opens at `source`, as its Authorization header.
  httplib::Headers reset_session_from(const std::string& source, const std::string& email) {
    EXPECT_EQ(service()
                  .call_from(source, "POST", "/auth/v1/recover", R"({"email":")" + email + R"("})")
                  .status,
              200);
    std::string link;
    for (const auto& line : service().outbox_lines()) {
      simdjson::dom::parser parser;
      Json mail;
      if (parser.parse(line).get(mail) || std::string_view(mail["to"]) != email) continue;
      link = std::string_view(mail["link"]);
    }
    const Reply opened =
        service().call_from(source, "GET", link.substr(link.find("/auth/v1/verify")));
    EXPECT_EQ(opened.status, 303) << opened.body;
    return {
        {"Authorization", "Bearer " + fragment_value(opened.header("Location"), "access_token")}};
  }
};

TEST_F(Throttle, OthersWrongPasswordsNeverKeepTheOwnerOutAtTheirOwnAddress) {
  start({"MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=3/600"});
  const Account ana = service().sign_up("owner");
  const std::string owner_address = "127.0.0.2";
  // More right passwords than the allowance: none of them spends it.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sign_in_from(owner_address, ana.email, ana.password).status, 200) << i;
  }

  // Renewing a session makes an address the account's own as well.
  const Reply refreshed =
      service().call_from("127.0.0.4", "POST", "/auth/v1/token?grant_type=refresh_token",
                          R"({"refresh_token":")" + ana.refresh_token + R"("})");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;

  // Guessing from other addresses stays limited, alike for an address without an account.
  const std::string nobody =
      "nobody." + lower_ascii(base64url_encode(random_bytes(6))) + "@example.com";
  int source = 10;
  for (const std::string& email : {ana.email, nobody}) {
    SCOPED_TRACE(email);
    for (int guess = 0; guess < 3; ++guess) {
      const Reply wrong = sign_in_from("127.0.0." + std::to_string(source++), email, "guess-1234");
      EXPECT_EQ(wrong.text("code"), "invalid_credentials") << guess;
    }
    const Reply throttled =
        sign_in_from("127.0.0." + std::to_string(source++), email, "guess-1234");
    EXPECT_EQ(throttled.status, 429) << throttled.body;
    EXPECT_EQ(throttled.text("code"), "over_request_rate_limit");
    EXPECT_FALSE(throttled.header("Retry-After").empty());
  }

  // The owner goes on signing in where they did before, however often.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sign_in_from(owner_address, ana.email, ana.password).status, 200) << i;
  }
  EXPECT_EQ(sign_in_from("127.0.0.4", ana.email, ana.password).status, 200);
  EXPECT_EQ(sign_in_from("127.0.0.3", ana.email, ana.password).status, 429)
      << "an address the account never signed in from waits like any other";
}

TEST_F(Throttle, TheOwnersAddressStaysKnownAcrossARestartAndOldClientsAreSwept) {
  start({"MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=10/600"});
  const Account ana = service().sign_up("restarted");
  // Five addresses in turn: the account keeps the four latest, the owner's usual one last.
  const std::string owner_address = "127.0.0.2";
  for (const std::string source : {"127.0.4.1", "127.0.4.2", "127.0.4.3", "127.0.4.4"}) {
    ASSERT_EQ(sign_in_from(source, ana.email, ana.password).status, 200) << source;
  }
  ASSERT_EQ(sign_in_from(owner_address, ana.email, ana.password).status, 200);
  const auto stored_key = [&](const std::string& age) {
    const std::string key = base64url_encode(random_bytes(16));
    service().admin_sql("insert into auth.known_clients values ($1, $1, now() - $2::interval)",
                        {key, age});
    return key;
  };
  const std::string aged = stored_key("31 days"), recent = stored_key("29 days");
  service().stop();
  service().start();

  for (int guess = 0; guess < 10; ++guess) {
    const Reply wrong =
        sign_in_from("127.0.5." + std::to_string(guess + 1), ana.email, "guess-1234");
    EXPECT_EQ(wrong.text("code"), "invalid_credentials") << guess;
  }
  EXPECT_EQ(sign_in_from("127.0.5.20", ana.email, "guess-1234").status, 429);
  const Reply owner = sign_in_from(owner_address, ana.email, ana.password);
  EXPECT_EQ(owner.status, 200) << owner.body;
  EXPECT_EQ(sign_in_from("127.0.4.1", ana.email, ana.password).status, 429)
      << "the account's fifth address made room for the owner's";

  using Rows = std::vector<std::vector<std::string>>;
  // Digests only, at most four to an account, and none older than 30 days.
  EXPECT_EQ(service().admin_sql("select count(*) from auth.known_clients "
                                "where account_key like '%@%' or client_key like '127.%'"),
            (Rows{{"0"}}));
  EXPECT_EQ(service().admin_sql("select coalesce(max(n), 0) from (select count(*) n "
                                "from auth.known_clients group by account_key) c"),
            (Rows{{"4"}}));
  EXPECT_EQ(service().admin_sql("select account_key from auth.known_clients where account_key in "
                                "($1, $2)",
                                {aged, recent}),
            (Rows{{recent}}));
}

TEST_F(Throttle, KnownClientsThatStorageRefusedAreWrittenOnTheNextTick) {
  start({"MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=10/600"});
  const Account ana = service().sign_up("refused");
  const auto stored = [&] {
    return service().admin_sql("select count(*) from auth.known_clients")[0][0];
  };
  const std::string before = stored();
  // Storage refuses every new row until the constraint goes, however the test ends.
  const auto refuse = [&](bool on) {
    service().admin_sql(
        on ? "alter table auth.known_clients add constraint refuses_rows "
             "check (false) not valid"
           : "alter table auth.known_clients drop constraint if exists refuses_rows");
  };
  refuse(true);
  struct Lifted {
    std::function<void(bool)> refuse;
    ~Lifted() {
      try {
        refuse(false);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    }
  } lifted{refuse};
  ASSERT_EQ(sign_in_from("127.0.0.2", ana.email, ana.password).status, 200);
  const auto logged_refusal = [&] {
    std::ifstream log(service().log_path());
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    return text.find("known clients not stored") != std::string::npos;
  };
  // The service saves every 10 s.
  const auto poll = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
  };
  ASSERT_TRUE(poll(logged_refusal)) << "no save was refused";
  EXPECT_EQ(stored(), before);
  refuse(false);
  EXPECT_TRUE(poll([&] { return stored() != before; })) << "the refused list was dropped";
  EXPECT_EQ(std::stoi(stored()), std::stoi(before) + 1);
}

// A closed terminal hangs the service up: it stops as on TERM, storing the clients it knows.
TEST_F(Throttle, AHangUpStopsTheServiceCleanlyAndItsKnownClientsAreStored) {
  start({"MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=10/600"});
  const Account ana = service().sign_up("hung-up");
  const std::string since = service().admin_sql("select now()::text")[0][0];
  for (const std::string source : {"127.0.6.1", "127.0.6.2"}) {
    ASSERT_EQ(sign_in_from(source, ana.email, ana.password).status, 200) << source;
  }
  const int status = service().stop(SIGHUP);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(service().admin_sql("select count(*) from auth.known_clients where signed_in_at >= $1",
                                {since}),
            (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST_F(Throttle, PasswordAndMailRoutesTakeJsonOnlySoForeignPagesMustPreflight) {
  start({"MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=2/600", "MORV_BACKEND_SIGN_IN_LIMIT=3/600"});
  const Account ana = service().sign_up("visitor");
  const httplib::Headers foreign{{"Origin", "https://pages.example"}};
  const std::string wrong = R"({"email":")" + ana.email + R"(","password":"guess-1234"})";
  const struct {
    std::string method;
    std::string path;
    httplib::Headers headers;
  } routes[] = {
      {"POST", "/auth/v1/token?grant_type=password", foreign},
      {"POST", "/auth/v1/signup", foreign},
      {"POST", "/auth/v1/recover", foreign},
      {"PUT", "/auth/v1/user", ana.bearer()},
  };
  // The types a page may post without asking first, and one naming JSON only in a parameter.
  for (const std::string type :
       {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x",
        "text/plain; x=application/json"}) {
    for (const auto& route : routes) {
      SCOPED_TRACE(route.path + " " + type);
      const Reply refused = service().call(route.method, route.path, wrong, route.headers, type);
      EXPECT_EQ(refused.status, 415) << refused.body;
      EXPECT_EQ(refused.text("code"), "bad_json");
    }
  }
  // None of that spent the client's or the account's allowance; JSON is read with any parameters.
  for (const std::string type :
       {"application/json;charset=UTF-8", "Application/JSON ; charset=utf-8"}) {
    const Reply signed_in = service().call(
        "POST", "/auth/v1/token?grant_type=password",
        R"({"email":")" + ana.email + R"(","password":")" + ana.password + R"("})", {}, type);
    EXPECT_EQ(signed_in.status, 200) << type << ": " << signed_in.body;
  }

  // A preflight from a page outside the allowed origins is granted nothing.
  const Reply preflight =
      service().call("OPTIONS", "/auth/v1/token?grant_type=password", "",
                     {{"Origin", "https://pages.example"},
                      {"Access-Control-Request-Method", "POST"},
                      {"Access-Control-Request-Headers", "apikey,content-type"}});
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "");
}

TEST_F(Throttle, PasswordChangesAreLimitedPerUserAndPerClient) {
  start({"MORV_BACKEND_PASSWORD_CHANGE_LIMIT=2/600"});
  const Account ana = service().sign_up("changer");
  const Account bob = service().sign_up("neighbour");
  for (int i = 0; i < 2; ++i) {
    const Reply changed =
        change_password_from("127.0.0.2", ana, "new-password-" + std::to_string(i));
    EXPECT_EQ(changed.status, 200) << changed.body;
  }
  const struct {
    const char* name;
    std::string source;
    const Account& account;
  } throttled[] = {
      {"the client's allowance is spent", "127.0.0.2", bob},
      {"the user's allowance is spent", "127.0.0.3", ana},
  };
  for (const auto& t : throttled) {
    SCOPED_TRACE(t.name);
    const Reply refused = change_password_from(t.source, t.account, "another-password");
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_EQ(refused.text("code"), "over_request_rate_limit");
    EXPECT_FALSE(refused.header("Retry-After").empty());
  }
  EXPECT_EQ(change_password_from("127.0.0.4", bob, "another-password").status, 200);
  // Changes without a password hash nothing and are not limited.
  const Reply named = service().call_from("127.0.0.3", "PUT", "/auth/v1/user",
                                          R"({"data":{"full_name":"Ana"}})", ana.bearer());
  EXPECT_EQ(named.status, 200) << named.body;
}

TEST_F(Throttle, ANewPasswordLeavesOnlyTheClientThatSetItKnownToTheAccount) {
  start({"MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=2/600"});
  const std::string owner_address = "127.0.0.2", thief_address = "127.0.0.5";
  const struct {
    const char* how;
    bool through_reset_link;
  } changes[] = {{"from a signed-in session", false}, {"through a reset link", true}};
  int source = 10;
  for (const auto& change : changes) {
    SCOPED_TRACE(change.how);
    const Account ana = service().sign_up("known");
    // The thief signed in with a leaked password; the owner signs in where they always do.
    ASSERT_EQ(sign_in_from(thief_address, ana.email, ana.password).status, 200);
    const Reply signed_in = sign_in_from(owner_address, ana.email, ana.password);
    ASSERT_EQ(signed_in.status, 200);
    // Guesses from elsewhere spend the account's allowance; the thief's client still has its own.
    for (int guess = 0; guess < 2; ++guess) {
      sign_in_from("127.0.0." + std::to_string(source++), ana.email, "guess-1234");
    }
    ASSERT_EQ(sign_in_from(thief_address, ana.email, "guess-1234").text("code"),
              "invalid_credentials");

    const httplib::Headers bearer =
        change.through_reset_link
            ? reset_session_from(owner_address, ana.email)
            : httplib::Headers{{"Authorization", "Bearer " + signed_in.text("access_token")}};
    ASSERT_EQ(change_password_from(owner_address, bearer, "new-password-1").status, 200);

    // The thief's client waits for the account's allowance like any other; the owner's does not.
    const Reply guessed = sign_in_from(thief_address, ana.email, "guess-1234");
    EXPECT_EQ(guessed.status, 429) << guessed.body;
    EXPECT_EQ(guessed.text("code"), "over_request_rate_limit");
    EXPECT_EQ(sign_in_from(owner_address, ana.email, "new-password-1").status, 200);
  }
}

}  // namespace
}  // namespace morv::backend::testing

// Turns at the password hashes under floods from many loopback addresses: strangers' requests
// from a few busy addresses and from ever new ones, and sign-ins of other accounts from their own
// clients. Each test starts a service of its own with few hashes and small bounds; every flood
// stops by itself.
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class HashTurn : public OwnServiceTest {
 protected:
  static bool told_to_come_back(const Reply& reply) {
    return reply.status == 429 && reply.text("code") == "over_request_rate_limit" &&
           std::atoi(reply.header("Retry-After").c_str()) >= 1;
  }

  // Whether, within 20 s, some statement of the service waits for a lock.
  bool a_statement_waits_for_a_lock() {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      if (service().admin_sql("select count(*) from pg_stat_activity "
                              "where wait_event_type = 'Lock'")[0][0] != "0") {
        return true;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  Reply sign_up_from(const std::string& source, const std::string& name) {
    return service().call_from(source, "POST", "/auth/v1/signup",
                               R"({"email":")" + name + "." + base64url_encode(random_bytes(6)) +
                                   R"(@example.com","password":"long-enough-1"})");
  }
};

// A transaction of its own on the suite's database, holding what `sql` locks until it is
// destroyed, so that a statement of the service meeting the lock waits.
class HeldLock {
 public:
  HeldLock(const std::string& sql, const std::vector<std::string>& params)
      : connection_(PQconnectdb(std::getenv("MORV_TEST_ADMIN_DATABASE_URL"))) {
    std::vector<const char*> values;
    for (const auto& param : params) values.push_back(param.c_str());
    held_ = PQstatus(connection_) == CONNECTION_OK && run("begin", {}) && run(sql, values);
  }
  ~HeldLock() {
    run("rollback", {});
    PQfinish(connection_);
  }
  bool held() const { return held_; }

 private:
  bool run(const std::string& sql, std::vector<const char*> params) {
    PGresult* result = PQexecParams(connection_, sql.c_str(), static_cast<int>(params.size()),
                                    nullptr, params.data(), nullptr, nullptr, 0);
    const auto status = PQresultStatus(result);
    PQclear(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }

  PGconn* connection_;
  bool held_ = false;
};

// Threads that send `request(thread, i)` one after another until stopped (or `lasting` passes),
// and count how they were answered.
class RequestFlood {
 public:
  RequestFlood(int threads, std::function<Reply(int, int)> request,
               std::chrono::seconds lasting = std::chrono::seconds(30)) {
    for (int thread = 0; thread < threads; ++thread) {
      threads_.emplace_back([this, thread, request, lasting] {
        const auto until = Clock::now() + lasting;
        for (int i = 0; !stopped_ && Clock::now() < until; ++i) {
          const Reply reply = request(thread, i);
          if (reply.status == 429) {
            ++refused_;
            std::this_thread::sleep_for(milliseconds(50));
          } else {
            ++answered_;
          }
        }
      });
    }
  }
  ~RequestFlood() { stop(); }

  void stop() {
    stopped_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  int answered() const { return answered_; }
  int refused() const { return refused_; }

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<int> answered_{0}, refused_{0};
  std::vector<std::thread> threads_;
};

TEST_F(HashTurn, FloodsFromManyAddressesAndAccountsLeaveEveryOtherCallerATurn) {
  start({"MORV_BACKEND_PASSWORD_HASHES=2", "MORV_BACKEND_PASSWORD_HASH_QUEUE=9",
         "MORV_BACKEND_PASSWORD_HASH_OWN_QUEUE=5", "MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=10/300"});
  const Account ana = service().sign_up("turn-owner");
  const Account ben = service().sign_up("turn-changer");
  const std::string owner_address = "127.0.0.2";
  ASSERT_EQ(sign_in_from(owner_address, ana.email, ana.password).status, 200);
  // The attacker's own accounts, each signed in once from an address of its own.
  std::vector<Account> theirs;
  for (int k = 0; k < 3; ++k) {
    theirs.push_back(service().sign_up("turn-flooder"));
    ASSERT_EQ(sign_in_from("127.0.6." + std::to_string(k + 1), theirs.back().email,
                           theirs.back().password)
                  .status,
              200);
  }

  // Wrong passwords for made-up addresses: 9 at a time from 3 busy addresses and 4 at a time
  // from ever new addresses, together more than the strangers' places.
  const auto made_up = [](int thread, int i) {
    return "nobody-" + std::to_string(thread) + "-" + std::to_string(i) + "@example.com";
  };
  RequestFlood busy(9, [&](int thread, int i) {
    return sign_in_from("127.0.7." + std::to_string(1 + thread % 3), made_up(thread, i),
                        "wrong-password");
  });
  RequestFlood rotating(4, [&](int thread, int i) {
    return sign_in_from("127.0." + std::to_string(10 + thread) + "." + std::to_string(1 + i % 250),
                        made_up(100 + thread, i), "wrong-password");
  });
  // The attacker's accounts signing in again and again where they are known: 6 at a time, more
  // than the accounts' own places.
  RequestFlood known(6, [&](int thread, int) {
    const int k = thread % 3;
    return sign_in_from("127.0.6." + std::to_string(k + 1), theirs[k].email, theirs[k].password);
  });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while ((busy.refused() < 10 || rotating.answered() < 4 || known.refused() < 10) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }

  const struct {
    const char* caller;
    std::function<Reply()> send;
  } honest[] = {
      {"the owner at its usual address",
       [&] { return sign_in_from(owner_address, ana.email, ana.password); }},
      {"the owner at a new address",
       [&] { return sign_in_from("127.0.0.9", ana.email, ana.password); }},
      {"a sign-up from a new address",
       [&] {
         return service().call_from("127.0.0.10", "POST", "/auth/v1/signup",
                                    R"({"email":"turn-new-)" + ben.user_id.substr(0, 8) +
                                        R"(@example.com","password":"long-enough-1"})");
       }},
      {"a signed-in user's new password",
       [&] {
         return service().call_from("127.0.7.1", "PUT", "/auth/v1/user",
                                    R"({"password":"changed-pass-1"})", ben.bearer());
       }},
  };
  // All at once, each from an address or for an account of its own.
  std::vector<std::future<Reply>> replies;
  for (const auto& h : honest) replies.push_back(std::async(std::launch::async, h.send));
  for (size_t i = 0; i < replies.size(); ++i) {
    const Reply reply = replies[i].get();
    EXPECT_EQ(reply.status, 200) << honest[i].caller << ": " << reply.body;
  }
  busy.stop();
  rotating.stop();
  known.stop();
  // The floods were refused beyond one place per address and per account, and served within it.
  EXPECT_GT(busy.answered(), 0);
  EXPECT_GT(busy.refused(), 0);
  EXPECT_GT(rotating.answered(), 0);
  EXPECT_GT(known.answered(), 0);
  EXPECT_GT(known.refused(), 0);
}

TEST_F(HashTurn, ARequestThatWaitsTooLongForItsTurnIsToldToComeBack) {
  start({"MORV_BACKEND_PASSWORD_HASHES=1", "MORV_BACKEND_PASSWORD_HASH_WAIT_SECONDS=1"});
  // One hash at a time and no bound on the places: the last of these wait well over a second.
  constexpr int kRequests = 40;
  std::atomic<int> checked{0}, come_back{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.emplace_back([&, i] {
      const Reply reply =
          sign_in_from("127.0.8." + std::to_string(i + 1),
                       "nobody-" + std::to_string(i) + "@example.com", "guess-1234");
      checked += reply.text("code") == "invalid_credentials";
      come_back += told_to_come_back(reply);
    });
  }
  for (auto& request : requests) request.join();
  EXPECT_EQ(checked + come_back, kRequests);
  EXPECT_GE(checked.load(), 1);
  EXPECT_GE(come_back.load(), 1);
}

TEST_F(HashTurn, AnOwnerWhoSignsInNowAndThenGetsATurnWhileBusyAccountsKeepItsLaneFull) {
  start({"MORV_BACKEND_PASSWORD_HASHES=2", "MORV_BACKEND_PASSWORD_HASH_OWN_QUEUE=3",
         "MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=10/300"});
  const Account owner = service().sign_up("lane-owner");
  const std::string usual = "127.0.0.2";
  ASSERT_EQ(sign_in_from(usual, owner.email, owner.password).status, 200);
  // The attacker's own accounts, each known at an address of its own, twice as many as the
  // lane's places, sign in again and again with their right passwords.
  constexpr int kBusy = 6;
  std::vector<Account> busy;
  const auto busy_address = [](int k) { return "127.0.11." + std::to_string(k + 1); };
  for (int k = 0; k < kBusy; ++k) {
    busy.push_back(service().sign_up("lane-busy"));
    ASSERT_EQ(sign_in_from(busy_address(k), busy[k].email, busy[k].password).status, 200);
  }
  RequestFlood flood(
      kBusy,
      [&](int k, int) { return sign_in_from(busy_address(k), busy[k].email, busy[k].password); },
      std::chrono::seconds(120));
  // Until the busy accounts have had `turns` more each on average, or 60 s pass.
  const auto busy_turns = [&](int turns) {
    const int until = flood.answered() + turns * kBusy;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (flood.answered() < until && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return flood.answered() >= until;
  };
  ASSERT_TRUE(busy_turns(4));

  // The owner signs in once for every two sign-ins of each busy account.
  std::vector<int> owner_statuses;
  for (int i = 0; i < 3; ++i) {
    owner_statuses.push_back(sign_in_from(usual, owner.email, owner.password).status);
    ASSERT_TRUE(busy_turns(2));
  }
  flood.stop();
  EXPECT_EQ(owner_statuses, (std::vector<int>{200, 200, 200}));
  EXPECT_GT(flood.refused(), 0) << "the lane was full";
}

TEST_F(HashTurn, ARefusedPasswordChangeTakesNobodysPlaceAndADatabaseWaitHoldsNoHasher) {
  start({"MORV_BACKEND_PASSWORD_HASHES=1", "MORV_BACKEND_PASSWORD_HASH_OWN_QUEUE=1",
         "MORV_BACKEND_PASSWORD_HASH_WAIT_SECONDS=3", "MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=10/300",
         "MORV_BACKEND_PASSWORD_CHANGE_LIMIT=1/300"});
  // An account known at its address that has had turns in its own lane, and two signed-in
  // users, who have had none there.
  const Account known = service().sign_up("lane-known");
  const std::string known_address = "127.0.12.1";
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sign_in_from(known_address, known.email, known.password).status, 200);
  }
  const Account spender = service().sign_up("lane-spender");
  const Account changer = service().sign_up("lane-changer");
  // One password change spends the one that this client may make.
  const std::string client = "127.0.12.9";
  const auto change = [&](const Account& account) {
    return service().call_from(client, "PUT", "/auth/v1/user", R"({"password":"changed-pass-1"})",
                               account.bearer());
  };
  ASSERT_EQ(change(spender).status, 200);

  // The known account's sign-in holds the lane's one place while its lookup waits for a lock.
  auto lock = std::make_unique<HeldLock>("lock table auth.signup_claims in access exclusive mode",
                                         std::vector<std::string>{});
  ASSERT_TRUE(lock->held());
  auto waiting = std::async(
      std::launch::async, [&] { return sign_in_from(known_address, known.email, known.password); });
  ASSERT_TRUE(a_statement_waits_for_a_lock());
  // Meanwhile the one hasher is free for a stranger's sign-up, and the changer's refused change
  // takes nothing from the waiting sign-in.
  const Reply stranger = sign_up_from("127.0.12.20", "lane-stranger");
  const Reply refused = change(changer);
  lock.reset();
  const Reply signed_in = waiting.get();

  EXPECT_EQ(stranger.status, 200) << stranger.body;
  EXPECT_TRUE(told_to_come_back(refused)) << refused.status << " " << refused.body;
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
}

// The last hash of each of these gives the hasher back before the database work that follows:
// with one hasher, a request whose statement after its hash waits for a lock leaves another
// request its hash.
TEST_F(HashTurn, AHasherIsGivenBackRightAfterTheLastHash) {
  start({"MORV_BACKEND_PASSWORD_HASHES=1", "MORV_BACKEND_PASSWORD_HASH_WAIT_SECONDS=3",
         "MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=10/300"});
  const Account account = service().sign_up("turn-back");
  const std::string slowed_address = "127.0.13.1";
  const std::string held_address = "turn-back-held@example.com";
  const std::string lock_row = "select 1 from auth.users where email = $1 for update";
  const struct {
    const char* request;
    std::string lock_sql;
    std::vector<std::string> lock_params;
    std::function<Reply()> send;
  } cases[] = {
      {"a sign-in, whose session waits for its account's row",
       lock_row,
       {account.email},
       [&] { return sign_in_from(slowed_address, account.email, account.password); }},
      {"a password change, whose update waits for its account's row",
       lock_row,
       {account.email},
       [&] {
         return service().call_from(slowed_address, "PUT", "/auth/v1/user",
                                    R"({"password":"changed-pass-2"})", account.bearer());
       }},
      {"a sign-up, whose account waits for another insert of its address",
       "insert into auth.users (email, password_hash) values ($1, '')",
       {held_address},
       [&] {
         return service().call_from(
             slowed_address, "POST", "/auth/v1/signup",
             R"({"email":")" + held_address + R"(","password":"long-enough-1"})");
       }},
  };
  int other = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto lock = std::make_unique<HeldLock>(c.lock_sql, c.lock_params);
    ASSERT_TRUE(lock->held());
    auto slowed = std::async(std::launch::async, c.send);
    ASSERT_TRUE(a_statement_waits_for_a_lock());
    const Reply another = sign_up_from("127.0.13." + std::to_string(10 + other++), "turn-other");
    lock.reset();
    const Reply answered = slowed.get();
    EXPECT_EQ(another.status, 200) << another.body;
    EXPECT_EQ(answered.status, 200) << answered.body;
  }
}

}  // namespace
}  // namespace morv::backend::testing

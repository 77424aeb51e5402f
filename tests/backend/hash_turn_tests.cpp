// Turns at the password hashes under floods from many loopback addresses: strangers' requests
// from a few busy addresses and from ever new ones, and sign-ins of other accounts from their own
// clients. Each test starts a service of its own with few hashes and small bounds; every flood
// stops by itself.
#include <atomic>
#include <chrono>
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
};

// Threads that send `request(thread, i)` one after another until stopped (or 30 s pass), and
// count how they were answered.
class RequestFlood {
 public:
  RequestFlood(int threads, std::function<Reply(int, int)> request) {
    for (int thread = 0; thread < threads; ++thread) {
      threads_.emplace_back([this, thread, request] {
        const auto until = Clock::now() + std::chrono::seconds(30);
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

}  // namespace
}  // namespace morv::backend::testing

// Answer times of honest sign-ins while floods wait for the password hashes of a running
// service (started with e-mail confirmation off). Strangers: closed-loop wrong-password sign-ins
// for made-up addresses, each from a new loopback address (127.1.T.N, thousands in turn).
// Known accounts: accounts of the attacker's own, two threads each signing in again and again
// with the right password from the address each account knows. A refused request is sent again
// 0.1 s later, any other at once. Meanwhile, one after another and at most once a second each, a
// newcomer signs in to an account from an address it never used, and the owner of another
// account signs in at its usual address; each waits up to 30 s for its answer.
//
//   morv_backend_hash_turn_bench PORT ANON_KEY [SECONDS] [STRANGERS] [KNOWN_ACCOUNTS]
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Answer {
  int status = 0;  // 0: none in time
  double seconds = 0;
};

class Service {
 public:
  Service(int port, std::string anon_key) : port_(port), anon_key_(std::move(anon_key)) {}

  Answer post(const std::string& source, const std::string& path, const std::string& body) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(30);
    client.set_read_timeout(30);
    client.set_socket_options([source](socket_t fd) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      if (::inet_pton(AF_INET, source.c_str(), &address.sin_addr) == 1) {
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      }
    });
    const auto asked = Clock::now();
    const auto reply = client.Post(path, {{"apikey", anon_key_}}, body, "application/json");
    return {reply ? reply->status : 0, std::chrono::duration<double>(Clock::now() - asked).count()};
  }

  Answer sign_in(const std::string& source, const std::string& email,
                 const std::string& password) const {
    return post(source, "/auth/v1/token?grant_type=password",
                R"({"email":")" + email + R"(","password":")" + password + R"("})");
  }

 private:
  int port_;
  std::string anon_key_;
};

struct Account {
  std::string email;
  std::string password;
};

Account new_account(const Service& service, const std::string& name) {
  static std::mt19937_64 random{std::random_device{}()};
  Account account{name + "." + std::to_string(random()) + "@example.com", "bench-password-1"};
  service.post("127.0.0.1", "/auth/v1/signup",
               R"({"email":")" + account.email + R"(","password":")" + account.password + "\"}");
  return account;
}

// Threads sending one request after another until destroyed; counts the answers by kind.
class Flood {
 public:
  Flood(int threads, std::function<Answer(int thread, long i)> request) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, t, request] {
        for (long i = 0; !done_; ++i) {
          const Answer answer = request(t, i);
          if (answer.status == 429) {
            ++refused_;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          } else {
            ++served_;
          }
        }
      });
    }
  }
  ~Flood() {
    done_ = true;
    for (auto& thread : threads_) thread.join();
  }
  long served() const { return served_; }
  long refused() const { return refused_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<long> served_{0}, refused_{0};
  std::vector<std::thread> threads_;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

struct Probe {
  const char* name;
  std::function<Answer(int round)> send;
  std::vector<double> answered{};  // seconds, for 200s
  int probes = 0;
};

// Runs each probe on a thread of its own, one after another and at most once a second, for
// `seconds`, and prints what they got, with the floods' rates.
void measure(const char* load, int seconds, std::vector<Probe> probes,
             const std::vector<const Flood*>& floods) {
  long served_before = 0, refused_before = 0;
  for (const Flood* flood : floods) {
    served_before += flood->served();
    refused_before += flood->refused();
  }
  const auto started = Clock::now();
  std::vector<std::thread> probing;
  for (Probe& probe : probes) {
    probing.emplace_back([&probe, started, seconds] {
      for (int round = 0; Clock::now() - started < std::chrono::seconds(seconds); ++round) {
        const auto round_started = Clock::now();
        const Answer answer = probe.send(round);
        ++probe.probes;
        if (answer.status == 200) probe.answered.push_back(answer.seconds);
        std::this_thread::sleep_until(round_started + std::chrono::seconds(1));
      }
    });
  }
  for (auto& thread : probing) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  long served = -served_before, refused = -refused_before;
  for (const Flood* flood : floods) {
    served += flood->served();
    refused += flood->refused();
  }
  std::printf("%s: flood served %.1f/s, refused %.1f/s\n", load, served / elapsed,
              refused / elapsed);
  for (const Probe& probe : probes) {
    std::printf("  %s: %zu of %d answered 200; p50 %.2f s, max %.2f s\n", probe.name,
                probe.answered.size(), probe.probes, percentile(probe.answered, 0.5),
                probe.answered.empty()
                    ? 0.0
                    : *std::max_element(probe.answered.begin(), probe.answered.end()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT ANON_KEY [SECONDS] [STRANGERS] [KNOWN_ACCOUNTS]\n",
                 argv[0]);
    return 2;
  }
  const Service service(std::atoi(argv[1]), argv[2]);
  const int seconds = std::clamp(argc > 3 ? std::atoi(argv[3]) : 20, 1, 300);
  const int strangers = std::clamp(argc > 4 ? std::atoi(argv[4]) : 48, 1, 250);
  const int known_accounts = std::clamp(argc > 5 ? std::atoi(argv[5]) : 16, 1, 250);

  const Account owner = new_account(service, "owner");
  const std::string usual = "127.0.0.2";
  if (service.sign_in(usual, owner.email, owner.password).status != 200) {
    std::fprintf(stderr, "the owner could not sign in; is e-mail confirmation off?\n");
    return 1;
  }
  const Account newcomer = new_account(service, "newcomer");
  std::vector<Account> theirs;
  for (int k = 0; k < known_accounts; ++k) {
    theirs.push_back(new_account(service, "theirs"));
    service.sign_in("127.0.9." + std::to_string(k + 1), theirs.back().email,
                    theirs.back().password);
  }

  std::atomic<int> newcomer_addresses{0};
  const auto newcomer_probe = [&](int) {
    const int address = newcomer_addresses++;
    return service.sign_in(
        "127.2." + std::to_string(address / 250) + "." + std::to_string(1 + address % 250),
        newcomer.email, newcomer.password);
  };
  const auto owner_probe = [&](int) { return service.sign_in(usual, owner.email, owner.password); };
  std::printf("%d strangers always waiting, %d known accounts (2 threads each), %d s a load\n",
              strangers, known_accounts, seconds);

  const Flood stranger_flood(strangers, [&](int t, long i) {
    return service.sign_in("127.1." + std::to_string(t) + "." + std::to_string(1 + i % 250),
                           "nobody-" + std::to_string(t) + "-" + std::to_string(i) + "@example.com",
                           "wrong-password");
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  measure(
      "strangers", seconds,
      {{"newcomer at a new address", newcomer_probe}, {"owner at its usual address", owner_probe}},
      {&stranger_flood});

  const Flood known_flood(2 * known_accounts, [&](int t, long) {
    const int k = t % known_accounts;
    return service.sign_in("127.0.9." + std::to_string(k + 1), theirs[k].email, theirs[k].password);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  measure(
      "strangers and known accounts", seconds,
      {{"newcomer at a new address", newcomer_probe}, {"owner at its usual address", owner_probe}},
      {&stranger_flood, &known_flood});
  return 0;
}

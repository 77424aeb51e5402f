// Answer times of honest sign-ins while floods wait for the password hashes of a running
// service (started with e-mail confirmation off). Strangers: closed-loop wrong-password sign-ins
// for made-up addresses, each from a new loopback address (127.1.T.N, thousands in turn).
// Known accounts: accounts of the attacker's own, two threads each signing in again and again
// with the right password from the address each account knows. A refused request is sent again
// 0.1 s later, any other at once. Meanwhile, one after another and at most once a second each, a
// newcomer signs in to an account from an address it never used, and the owner of another
// account signs in at its usual address; each waits up to 30 s for its answer.
//
// Then, for three times as long, the accounts' own lane full beside the strangers: 40 accounts
// of the attacker's, each known at 4 addresses (127.3.K.1-4), sign in again and again from
// each, and 60 signed-in accounts of the attacker's change their passwords again and again (PUT
// /auth/v1/user, each from an address of its own). Owners who sign in now and then: every 5 s
// one of 12 owners signs in at its usual address (each owner once a minute), and every 10 s one
// of 6 other signed-in owners changes its password there (each once a minute, within the
// default password-change limit).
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
    return send("POST", source, path, body, "");
  }

  // `text` gets the answer's body.
  Answer send(const char* method, const std::string& source, const std::string& path,
              const std::string& body, const std::string& access_token,
              std::string* text = nullptr) const {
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
    httplib::Headers headers{{"apikey", anon_key_}};
    if (!access_token.empty()) headers.emplace("Authorization", "Bearer " + access_token);
    const auto asked = Clock::now();
    const auto reply = std::string_view(method) == "PUT"
                           ? client.Put(path, headers, body, "application/json")
                           : client.Post(path, headers, body, "application/json");
    if (reply && text) *text = reply->body;
    return {reply ? reply->status : 0, std::chrono::duration<double>(Clock::now() - asked).count()};
  }

  Answer sign_in(const std::string& source, const std::string& email, const std::string& password,
                 std::string* text = nullptr) const {
    return send("POST", source, "/auth/v1/token?grant_type=password",
                R"({"email":")" + email + R"(","password":")" + password + R"("})", "", text);
  }

  // A new password, one of two in turn, for a signed-in account.
  Answer change_password(const std::string& source, const std::string& access_token,
                         long round) const {
    return send("PUT", source, "/auth/v1/user",
                R"({"password":"bench-password-)" + std::to_string(round % 2 + 2) + "\"}",
                access_token);
  }

 private:
  int port_;
  std::string anon_key_;
};

struct Account {
  std::string email;
  std::string password;
  std::string access_token;  // once signed in
};

// Each signed up from an address of its own (127.4.N.M): the strangers' lane holds one place per
// address, so sign-ups made at once from one address would be refused.
Account new_account(const Service& service, const std::string& name) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static std::atomic<int> made{0};
  const int n = made++;
  Account account{name + "." + std::to_string(random()) + "@example.com", "bench-password-1", ""};
  const Answer answer = service.post(
      "127.4." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250), "/auth/v1/signup",
      R"({"email":")" + account.email + R"(","password":")" + account.password + "\"}");
  if (answer.status != 200) std::fprintf(stderr, "a sign-up was answered %d\n", answer.status);
  return account;
}

// Signs `account` in from `source`, keeping its access token; false when it was not answered 200.
bool sign_in(const Service& service, const std::string& source, Account& account) {
  std::string text;
  if (service.sign_in(source, account.email, account.password, &text).status != 200) return false;
  constexpr std::string_view kKey = R"("access_token":")";
  const size_t at = text.find(kKey);
  if (at == std::string::npos) return false;
  const size_t start = at + kKey.size();
  account.access_token = text.substr(start, text.find('"', start) - start);
  return true;
}

// `count` new accounts, each signed in once from every address `sources(k)` names, made on a few
// threads at once.
std::vector<Account> signed_in_accounts(
    const Service& service, const std::string& name, int count,
    const std::function<std::vector<std::string>(int)>& sources) {
  std::vector<Account> accounts(count);
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> makers;
  for (int t = 0; t < 8; ++t) {
    makers.emplace_back([&] {
      for (int k = next++; k < count; k = next++) {
        accounts[k] = new_account(service, name);
        for (const std::string& source : sources(k))
          failed += !sign_in(service, source, accounts[k]);
      }
    });
  }
  for (auto& maker : makers) maker.join();
  if (failed > 0)
    std::fprintf(stderr, "%d sign-ins of %s accounts failed\n", failed.load(), name.c_str());
  return accounts;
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
  std::chrono::seconds every{1};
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
        std::this_thread::sleep_until(round_started + probe.every);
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

  // The own lane's load and its owners, made before any flood.
  constexpr int kBusyAccounts = 40, kBusyAddresses = 4, kChangers = 60;
  constexpr int kSigningOwners = 12, kChangingOwners = 6;
  const auto busy_address = [](int k, int a) {
    return "127.3." + std::to_string(k) + "." + std::to_string(a + 1);
  };
  const auto changer_address = [](int k) { return "127.3.200." + std::to_string(k + 1); };
  const auto owner_address = [](int k) { return "127.0.0." + std::to_string(10 + k); };
  const auto at_one = [](const std::function<std::string(int)>& address) {
    return [address](int k) { return std::vector<std::string>{address(k)}; };
  };
  const std::vector<Account> busy = signed_in_accounts(service, "busy", kBusyAccounts, [&](int k) {
    std::vector<std::string> sources;
    for (int a = 0; a < kBusyAddresses; ++a) sources.push_back(busy_address(k, a));
    return sources;
  });
  const std::vector<Account> changers =
      signed_in_accounts(service, "changer", kChangers, at_one(changer_address));
  // The first kSigningOwners sign in, the others change their passwords.
  const std::vector<Account> owners =
      signed_in_accounts(service, "owner", kSigningOwners + kChangingOwners, at_one(owner_address));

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

  {
    const Flood known_flood(2 * known_accounts, [&](int t, long) {
      const int k = t % known_accounts;
      return service.sign_in("127.0.9." + std::to_string(k + 1), theirs[k].email,
                             theirs[k].password);
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measure("strangers and known accounts", seconds,
            {{"newcomer at a new address", newcomer_probe},
             {"owner at its usual address", owner_probe}},
            {&stranger_flood, &known_flood});
  }

  const Flood busy_flood(kBusyAccounts * kBusyAddresses, [&](int t, long) {
    const int k = t / kBusyAddresses;
    return service.sign_in(busy_address(k, t % kBusyAddresses), busy[k].email, busy[k].password);
  });
  const Flood change_flood(kChangers, [&](int k, long i) {
    return service.change_password(changer_address(k), changers[k].access_token, i);
  });
  std::this_thread::sleep_for(std::chrono::seconds(5));
  measure("strangers, busy accounts and password changes", 3 * seconds,
          {{"owners signing in now and then",
            [&](int round) {
              const int k = round % kSigningOwners;
              return service.sign_in(owner_address(k), owners[k].email, owners[k].password);
            },
            std::chrono::seconds(5)},
           {"owners changing their passwords now and then",
            [&](int round) {
              const int k = kSigningOwners + round % kChangingOwners;
              return service.change_password(owner_address(k), owners[k].access_token,
                                             round / kChangingOwners);
            },
            std::chrono::seconds(10)}},
          {&stranger_flood, &busy_flood, &change_flood});
  return 0;
}

// Many clients at once from many addresses: request bodies that only trickle in, connections
// that idle or trickle their heads, and anonymous reports that together would fill the telemetry
// tables. The services run with small limits.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "flood_clients.h"
#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPerAddress = 4;
class Flood : public ServiceTest {
 protected:
  static void SetUpTestSuite() {
    start_service({"MORV_BACKEND_CONNECTIONS_PER_CLIENT=" + std::to_string(kPerAddress),
                   "MORV_BACKEND_WAITING_READERS=12", "MORV_BACKEND_BODY_MIN_RATE=1024/1"});
  }
};

TEST_F(Flood, TricklingBodiesFromManyAddressesAreCutOffWhileOthersAreServed) {
  const int port = service().port();
  const Account ana = service().sign_up("flood-reader");
  // More connections than the service has workers, from 16 addresses, half of them chunked;
  // each would hold its worker for 5 s plus its declared length at the slow rate.
  std::vector<Trickle> trickles;
  for (int address = 0; address < 16; ++address) {
    for (int i = 0; i < 15; ++i) {
      trickles.push_back(start_trickle(port, "127.0.0." + std::to_string(10 + address), i % 2));
      ASSERT_GE(trickles.back().fd, 0);
    }
  }
  const auto started = Clock::now();
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    while (!done) {
      for (auto& t : trickles) send_next_byte(t);
      std::this_thread::sleep_for(milliseconds(500));
    }
  });

  // Meanwhile health checks and a user's reads from other addresses answer, and a report sent at
  // once is stored.
  std::vector<int> health, reads;
  while (Clock::now() - started < std::chrono::milliseconds(3000)) {
    health.push_back(status_within(port, "127.0.0.2", "/auth/v1/health",
                                   {{"apikey", service().anon_key()}}, std::chrono::seconds(2)));
    reads.push_back(status_within(port, "127.0.0.3", "/auth/v1/user",
                                  with(ana.bearer(), "apikey", service().anon_key()),
                                  std::chrono::seconds(2)));
    std::this_thread::sleep_for(milliseconds(150));
  }
  const Reply uploaded =
      service().call_from("127.0.0.4", "POST", "/api/errors", report("flood-upload ", 15000));
  std::this_thread::sleep_for(milliseconds(3500) - (Clock::now() - started));
  const size_t open = still_open(trickles);
  done = true;
  trickler.join();
  for (const auto& t : trickles) ::close(t.fd);

  EXPECT_EQ(std::count(health.begin(), health.end(), 200), static_cast<long>(health.size()));
  EXPECT_EQ(std::count(reads.begin(), reads.end(), 200), static_cast<long>(reads.size()));
  EXPECT_EQ(uploaded.status, 204) << uploaded.body;
  // Every trickle is cut off within 2 s of its body's start, long before its deadline.
  EXPECT_EQ(open, 0u);
}

TEST_F(Flood, OneAddressCannotTakeEveryWaitingWorker) {
  const int port = service().port();
  std::vector<Trickle> trickles;
  for (int i = 0; i < 20; ++i) {
    trickles.push_back(start_trickle(port, "127.0.0.30", false));
    ASSERT_GE(trickles.back().fd, 0);
  }
  std::this_thread::sleep_for(milliseconds(400));
  // The address's connections beyond its few are closed at once.
  EXPECT_LE(still_open(trickles), kPerAddress);

  // So another client's body, sent in parts that each make the service wait, still has a worker
  // to wait for it.
  const std::string answer =
      answer_to_body_in_parts(port, "127.0.0.31", report("flood-parts ", 6000), milliseconds(300));
  for (const auto& t : trickles) ::close(t.fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer.substr(0, 60);
}

TEST_F(Flood, TricklesFromManyAddressesLeaveABodySentInPartsItsAnswer) {
  const int port = service().port();
  // A few addresses, each within its own bound, together take every worker that waits for
  // bytes.
  std::vector<Trickle> trickles;
  for (int address = 0; address < 8; ++address) {
    for (size_t i = 0; i < kPerAddress; ++i) {
      trickles.push_back(start_trickle(port, "127.0.0." + std::to_string(40 + address), false));
      ASSERT_GE(trickles.back().fd, 0);
    }
  }
  std::this_thread::sleep_for(milliseconds(200));
  for (auto& t : trickles) send_next_byte(t);

  // Another client's body comes in parts far faster than the slowest rate a body may keep.
  const std::string answer =
      answer_to_body_in_parts(port, "127.0.0.50", report("flood-paced ", 6000), milliseconds(150));
  for (const auto& t : trickles) ::close(t.fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer.substr(0, 60);
}

TEST_F(Flood, BodiesKeepingUpWithTheFloorFromAFewAddressesLeaveOthersTheirShare) {
  const int port = service().port();
  // Four addresses, each within its own bound, send bodies at twice the slowest rate allowed:
  // more of them than there are workers to wait for bytes.
  std::vector<Trickle> paced;
  for (int address = 0; address < 4; ++address) {
    for (size_t i = 0; i < kPerAddress; ++i) {
      paced.push_back(start_trickle(port, "127.0.0." + std::to_string(60 + address), false));
      ASSERT_GE(paced.back().fd, 0);
    }
  }
  std::atomic<bool> sending{true};
  std::thread pacer([&] {
    const std::string bytes(512, ' ');
    for (int round = 0; round < 40 && sending; ++round) {
      for (const auto& t : paced) ::send(t.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(milliseconds(250));
    }
  });
  std::this_thread::sleep_for(milliseconds(300));

  // Another address's body gets a place of its own to wait in.
  const std::string answer =
      answer_to_body_in_parts(port, "127.0.0.70", report("flood-share ", 6000), milliseconds(150));
  sending = false;
  pacer.join();

  // Those that found no place, or gave theirs up, are told to come back; once the rest stop
  // sending, the floor cuts them off, and they are told why.
  size_t busy = 0, too_slow = 0;
  for (const auto& t : paced) {
    const std::string refusal = read_to_close(t.fd, std::chrono::seconds(4));
    busy += refusal.starts_with("HTTP/1.1 503 ") &&
            refusal.find("Retry-After: 1\r\n") != std::string::npos;
    too_slow += refusal.starts_with("HTTP/1.1 408 ");
    ::close(t.fd);
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 204")) << answer.substr(0, 60);
  EXPECT_GE(busy, 1u);
  EXPECT_GE(too_slow, 1u);
  EXPECT_EQ(busy + too_slow, paced.size());
}

// Sign-ins from many addresses, each within its own allowance, wait for the few password hashes
// at once: they must not take every worker from the health check.
class HashFlood : public OwnServiceTest {};

TEST_F(HashFlood, SignInsFromManyAddressesLeaveHealthAnswering) {
  start({"MORV_BACKEND_CONNECTIONS_PER_CLIENT=32", "MORV_BACKEND_SIGN_IN_LIMIT=30/300",
         "MORV_BACKEND_PASSWORD_HASH_QUEUE=12"});
  const int port = service().port();
  const std::string body = R"({"email":"nobody@example.com","password":"wrong-password"})";
  std::vector<std::thread> clients;
  for (int address = 0; address < 12; ++address) {
    for (int i = 0; i < 32; ++i) {
      clients.emplace_back([&, source = "127.0.1." + std::to_string(10 + address)] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(30));
        client.set_socket_options([source](socket_t fd) { bind_source(fd, source); });
        client.Post("/auth/v1/token?grant_type=password", {{"apikey", service().anon_key()}}, body,
                    "application/json");
      });
    }
  }
  std::this_thread::sleep_for(milliseconds(1000));
  std::vector<int> health;
  for (int probe = 0; probe < 3; ++probe) {
    health.push_back(status_within(port, "127.0.0.2", "/auth/v1/health",
                                   {{"apikey", service().anon_key()}}, std::chrono::seconds(2)));
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(std::count(health.begin(), health.end(), 200), static_cast<long>(health.size()));
}

TEST_F(HashFlood, AFullQueueRefusesStrangersAtOnceButOwnersAndSignedInUsersTakeTheirTurn) {
  start({"MORV_BACKEND_PASSWORD_HASHES=1", "MORV_BACKEND_PASSWORD_HASH_QUEUE=3",
         "MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=10/300"});
  const Account ana = service().sign_up("hash-owner");
  const Account ben = service().sign_up("hash-changer");
  const std::string owner_address = "127.0.0.2";
  ASSERT_EQ(sign_in_from(owner_address, ana.email, ana.password).status, 200);

  // Wrong passwords for ever new addresses from a few others keep the queue full.
  std::atomic<bool> done{false};
  std::atomic<int> refused{0}, checked{0}, other{0};
  std::vector<std::thread> guessers;
  for (int thread = 0; thread < 16; ++thread) {
    guessers.emplace_back([&, thread] {
      const std::string source = "127.0.1." + std::to_string(10 + thread % 4);
      const auto until = Clock::now() + std::chrono::seconds(20);
      for (int i = 0; !done && Clock::now() < until; ++i) {
        const Reply reply = sign_in_from(
            source, "nobody-" + std::to_string(thread) + "-" + std::to_string(i) + "@example.com",
            "wrong-password");
        if (reply.status == 429 && reply.text("code") == "over_request_rate_limit" &&
            std::atoi(reply.header("Retry-After").c_str()) >= 1) {
          ++refused;
          std::this_thread::sleep_for(milliseconds(5));
        } else {
          ++(reply.text("code") == "invalid_credentials" ? checked : other);
        }
      }
    });
  }
  std::this_thread::sleep_for(milliseconds(500));

  // The owner's client, and a signed-in user changing its password from an address that holds
  // no place, wait in their accounts' own places.
  std::vector<int> owners;
  for (int i = 0; i < 3; ++i) {
    owners.push_back(sign_in_from(owner_address, ana.email, ana.password).status);
    owners.push_back(service()
                         .call_from("127.0.0.3", "PUT", "/auth/v1/user",
                                    R"({"password":"changed-pass-)" + std::to_string(i) + R"("})",
                                    ben.bearer())
                         .status);
  }
  // Sign-ups and sign-ins from elsewhere wait in the strangers' places, refused alike while the
  // guessers' addresses hold them.
  const struct {
    const char* route;
    std::function<Reply(int)> send;
  } others[] = {
      {"sign-in from elsewhere",
       [&](int) { return sign_in_from("127.0.0.3", ana.email, ana.password); }},
      {"sign-up",
       [&](int i) {
         return service().call_from("127.0.0.3", "POST", "/auth/v1/signup",
                                    R"({"email":"queued-)" + std::to_string(i) + "-" +
                                        ben.user_id.substr(0, 8) +
                                        R"(@example.com","password":"long-enough-1"})");
       }},
  };
  for (const auto& route : others) {
    SCOPED_TRACE(route.route);
    int queue_full = 0;
    for (int i = 0; i < 5; ++i) {
      const Reply reply = route.send(i);
      queue_full += reply.status == 429 && reply.text("code") == "over_request_rate_limit" &&
                    !reply.header("Retry-After").empty();
    }
    EXPECT_GE(queue_full, 1);
  }
  done = true;
  for (auto& guesser : guessers) guesser.join();

  EXPECT_EQ(owners, std::vector<int>(6, 200));
  EXPECT_GT(refused.load(), 0);
  EXPECT_GT(checked.load(), 0);
  EXPECT_EQ(other.load(), 0);
}

TEST_F(Flood, AnonymousReportsFromManyAddressesStayWithinOneBudget) {
  const std::string usage = "(select bytes from public.telemetry_usage)";
  const auto usage_now = [&] { return std::stoll(service().admin_sql("select " + usage)[0][0]); };
  const struct {
    const char* budget;
    std::vector<std::string> settings;
    size_t report_bytes;
    size_t least_stored, most_stored;
    double refilled_per_second;  // reports the budget lets in again each second
    int64_t cap_above_usage;     // the tables' cap, above what they hold when the case starts
  } cases[] = {
      {"rows",
       {"MORV_BACKEND_ANONYMOUS_TELEMETRY_ROWS_PER_MINUTE=20",
        "MORV_BACKEND_ANONYMOUS_TELEMETRY_BYTES_PER_MINUTE=0"},
       40,
       20,
       21,
       20.0 / 60,
       0},
      // 13 reports of 3,000 bytes fill 40,000.
      {"bytes",
       {"MORV_BACKEND_ANONYMOUS_TELEMETRY_ROWS_PER_MINUTE=0",
        "MORV_BACKEND_ANONYMOUS_TELEMETRY_BYTES_PER_MINUTE=40000"},
       3000,
       13,
       14,
       40000.0 / 60 / 3000,
       0},
      // Rows of about 3,100 bytes fill 30,000 more than the tables held in 10.
      {"table size",
       {"MORV_BACKEND_ANONYMOUS_TELEMETRY_ROWS_PER_MINUTE=0",
        "MORV_BACKEND_ANONYMOUS_TELEMETRY_BYTES_PER_MINUTE=0"},
       3000,
       9,
       11,
       0,
       30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    std::vector<std::string> settings = c.settings;
    settings.push_back("MORV_BACKEND_TELEMETRY_PER_MINUTE=5");
    const int64_t cap = c.cap_above_usage > 0 ? usage_now() + c.cap_above_usage : 0;
    settings.push_back("MORV_BACKEND_TELEMETRY_MAX_BYTES=" + std::to_string(cap));
    ServiceHarness reporting(settings);
    reporting.start();
    const std::string marker = unique("budget") + " ";
    // 40 addresses, each within its own allowance of 5 a minute: 200 reports it would let in.
    size_t stored = 0, throttled = 0;
    const auto started = Clock::now();
    for (int round = 0; round < 6; ++round) {
      for (int address = 0; address < 40; ++address) {
        const Reply reply = reporting.call_from("127.0.1." + std::to_string(address + 1), "POST",
                                                "/api/errors", report(marker, c.report_bytes));
        stored += reply.status == 204;
        throttled += reply.status == 429 && std::atoi(reply.header("Retry-After").c_str()) >= 1;
      }
    }
    EXPECT_EQ(stored + throttled, 240u);
    EXPECT_GE(stored, c.least_stored);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_LE(stored, c.most_stored + static_cast<size_t>(seconds * c.refilled_per_second));
    EXPECT_EQ(reporting.admin_sql("select count(*) from public.error_reports where message like $1",
                                  {marker + "%"})[0][0],
              std::to_string(stored));
    if (cap > 0) {
      EXPECT_GE(usage_now(), cap);
      EXPECT_LT(usage_now(), cap + 4000);
    }

    // Past the budget, accounts are made and used, and signed-in users' reports are stored.
    const Account ben = reporting.sign_up("budget-user");
    EXPECT_EQ(reporting
                  .call("PATCH", "/rest/v1/profiles?id=eq." + ben.user_id,
                        R"({"full_name":"Ben Budget"})", ben.bearer())
                  .status,
              204);
    EXPECT_EQ(
        reporting.call("POST", "/api/errors", report(marker, 3000), {{"Cookie", ben.cookie()}})
            .status,
        204);
  }
  // The count of stored bytes follows what is added and deleted.
  const std::string actual =
      "coalesce((select sum(public.telemetry_row_bytes(r)) from public.error_reports r), 0)"
      " + coalesce((select sum(public.telemetry_row_bytes(v)) from public.web_vitals v), 0)"
      " + coalesce((select sum(public.telemetry_row_bytes(m)) from public.performance_metrics m), "
      "0)";
  EXPECT_EQ(service().admin_sql("select " + usage + " - (" + actual + ")")[0][0], "0");
  service().admin_sql("delete from public.error_reports where message like 'budget%'");
  EXPECT_EQ(service().admin_sql("select " + usage + " - (" + actual + ")")[0][0], "0");
}

TEST_F(Flood, IdleSilentAndTricklingConnectionsFromManyAddressesHoldNoWorker) {
  const int port = service().port();
  const Account ana = service().sign_up("flood-idle");
  // More kept connections than the service has workers, each within its address's share and
  // sending a request just before it would be closed as idle; beside them, connections that send
  // nothing and connections that trickle a head that never ends.
  KeptConnections kept;
  for (int address = 1; address <= 60; ++address) {
    for (size_t i = 0; i < kPerAddress; ++i) kept.open(port, "127.0.2." + std::to_string(address));
  }
  std::vector<int> silent, trickling;
  for (int address = 1; address <= 20; ++address) {
    const std::string source = "127.0.3." + std::to_string(address);
    for (int i = 0; i < 2; ++i) silent.push_back(open_connection(port, 0, source));
    for (int i = 0; i < 2; ++i) {
      trickling.push_back(open_connection(port, 0, source));
      const std::string head = "GET /auth/v1/health HTTP/1.1\r\n";
      ::send(trickling.back(), head.data(), head.size(), MSG_NOSIGNAL);
    }
  }
  ASSERT_EQ(std::count(kept.fds.begin(), kept.fds.end(), -1), 0);
  std::atomic<bool> done{false};
  std::thread clients([&] {
    auto sent = Clock::now() - milliseconds(1900), trickled = sent;
    while (!done) {
      if (Clock::now() - sent >= milliseconds(1900)) {
        kept.drain();
        kept.send_health(port);
        sent = Clock::now();
      }
      if (Clock::now() - trickled >= milliseconds(400)) {
        for (int fd : trickling) ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
        trickled = Clock::now();
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    kept.drain();
  });
  std::this_thread::sleep_for(milliseconds(500));

  std::vector<int> health, sign_ins;
  const auto started = Clock::now();
  while (Clock::now() - started < milliseconds(4500)) {
    health.push_back(
        status_within(port, "127.0.0.2", "/auth/v1/health", {}, std::chrono::seconds(1)));
    if (health.size() % 8 == 1) {
      sign_ins.push_back(
          sign_in_status(port, "127.0.0.3", ana, service().anon_key(), milliseconds(0)));
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  done = true;
  clients.join();
  for (int fd : silent) ::close(fd);
  for (int fd : trickling) ::close(fd);

  EXPECT_EQ(std::count(health.begin(), health.end(), 200), static_cast<long>(health.size()));
  EXPECT_EQ(sign_ins, std::vector<int>(sign_ins.size(), 200));
  // Every kept connection was answered in each of the three rounds and kept open.
  EXPECT_GE(kept.answers(), 3 * kept.fds.size());
}

}  // namespace
}  // namespace morv::backend::testing

// Stop signals that come while the service starts: before it reads its database, while it sweeps
// many rows, and as it begins to listen. Each must end it within seconds, with status 0, keeping
// what it stored of its known clients.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

using std::chrono::milliseconds;

// Waits until the process holds TERM, INT and HUP blocked: it has begun to run its own code. A
// signal before that ends any program, so no delay before it tells about the service.
bool wait_until_stop_signals_blocked(pid_t pid) {
  constexpr unsigned long kStopSignals =
      (1ul << (SIGHUP - 1)) | (1ul << (SIGINT - 1)) | (1ul << (SIGTERM - 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:") &&
          (std::stoul(line.substr(7), nullptr, 16) & kStopSignals) == kStopSignals) {
        return true;
      }
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

class StartStop : public OwnServiceTest {};

TEST_F(StartStop, AStopAtAnyMomentOfASlowStartEndsTheServiceSoon) {
  start({"MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT=10/600"});
  const Account ana = service().sign_up("slow-start");
  ASSERT_EQ(sign_in_from("127.0.7.1", ana.email, ana.password).status, 200);
  ASSERT_EQ(service().stop(), 0);
  const auto known = service().admin_sql("select count(*) from auth.known_clients");
  ASSERT_NE(known[0][0], "0");

  // Ended sessions for the start to sweep, as the first start after an upgrade finds them: enough
  // to keep it sweeping for a second or so. Without them it listens within a few hundred ms, so
  // the later stops land as it begins to listen.
  const auto leave_ended_sessions = [&](int count) {
    service().admin_sql(
        "insert into auth.sessions (user_id, ended_at) select $1::uuid, now() "
        "from generate_series(1, $2::int - (select count(*) from auth.sessions "
        "where ended_at is not null))",
        {ana.user_id, std::to_string(count)});
  };
  const struct {
    int ended_sessions;
    int signal;
    milliseconds after;
  } stops[] = {
      {100000, SIGHUP, milliseconds(0)},    {100000, SIGTERM, milliseconds(20)},
      {100000, SIGINT, milliseconds(80)},   {100000, SIGHUP, milliseconds(200)},
      {100000, SIGTERM, milliseconds(500)}, {100000, SIGHUP, milliseconds(900)},
      {0, SIGHUP, milliseconds(100)},       {0, SIGTERM, milliseconds(140)},
      {0, SIGINT, milliseconds(170)},       {0, SIGHUP, milliseconds(200)},
      {0, SIGTERM, milliseconds(230)},      {0, SIGHUP, milliseconds(270)},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(std::string(strsignal(stop.signal)) + " after " +
                 std::to_string(stop.after.count()) + " ms, with " +
                 std::to_string(stop.ended_sessions) + " sessions to sweep");
    leave_ended_sessions(stop.ended_sessions);
    service().launch();
    ASSERT_TRUE(wait_until_stop_signals_blocked(service().pid()));
    std::this_thread::sleep_for(stop.after);
    const auto status = service().stop_within(stop.signal, std::chrono::seconds(5));
    ASSERT_TRUE(status) << "the service still ran 5 s after the signal";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(service().admin_sql("select count(*) from auth.known_clients"), known);
  }
  // And it still starts and serves afterwards, the sweep finished.
  service().start();
  EXPECT_EQ(sign_in_from("127.0.7.1", ana.email, ana.password).status, 200);
  EXPECT_EQ(service().admin_sql("select count(*) from auth.sessions where ended_at is not null"),
            (std::vector<std::vector<std::string>>{{"0"}}));
}

}  // namespace
}  // namespace morv::backend::testing

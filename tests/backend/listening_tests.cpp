// The service's listening port: taken right after another program used it, and a port that
// another program holds named with the system's reason.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "service_harness.h"

namespace morv::backend::testing {
namespace {

using std::chrono::milliseconds;

TEST(Listening, APortThatAnotherProgramJustUsedIsTakenAndABusyOneIsNamedWithTheReason) {
  ServiceHarness harness;
  const int port = harness.port();
  // Another program (one that reuses addresses, as most servers do) serves a connection on the
  // port and closes it first, which leaves it in TIME_WAIT, and then stops listening.
  const auto listen_on = [port] {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    constexpr int kYes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &kYes, sizeof kYes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listening =
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 8) == 0;
    EXPECT_TRUE(listening);
    return listener;
  };
  {
    const int listener = listen_on();
    const int client = open_connection(port);
    ASSERT_GE(client, 0);
    const int served = ::accept(listener, nullptr, nullptr);
    ::close(served);
    read_to_close(client, milliseconds(1000));
    ::close(client);
    ::close(listener);
  }
  harness.start();
  EXPECT_EQ(harness.call("GET", "/auth/v1/health").status, 200);
  // A second service on the same port is refused rather than sharing the first one's clients.
  ServiceHarness second({"MORV_BACKEND_PORT=" + std::to_string(port)});
  EXPECT_THROW(second.start(), std::runtime_error);
  harness.stop();

  // With another program listening there, the service says so, and why. That program closes
  // what it accepts, so the wait for the service is not kept waiting by it.
  const int listener = listen_on();
  std::atomic<bool> stop{false};
  std::thread closer([&] {
    while (!stop) {
      pollfd incoming{listener, POLLIN, 0};
      if (::poll(&incoming, 1, 50) == 1) ::close(::accept(listener, nullptr, nullptr));
    }
  });
  EXPECT_THROW(harness.start(), std::runtime_error);
  stop = true;
  closer.join();
  ::close(listener);
  std::ifstream log(harness.log_path());
  const std::string logged(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(logged.find("cannot listen on 127.0.0.1:" + std::to_string(port) +
                        ": Address already in use"),
            std::string::npos)
      << logged;
}

}  // namespace
}  // namespace morv::backend::testing

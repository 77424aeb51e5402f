// Clients that ask for large answers and never read them: from many addresses, each offering a
// tiny window, while the service's own send buffers are small. The service runs with small
// bounds on the answer bytes it keeps unsent.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flood_clients.h"
#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

using Clock = std::chrono::steady_clock;

// About the size of the web export's largest script.
constexpr size_t kFileBytes = 245 * 1000;
constexpr int kReceiveBuffer = 1024;

class SlowReaders : public OwnServiceTest {
 protected:
  void start_with(std::vector<std::string> settings) {
    settings.push_back("MORV_BACKEND_SEND_BUFFER_BYTES=4096");
    start(std::move(settings));
    std::ofstream(service().web_root() + "/large.js", std::ios::binary)
        << std::string(kFileBytes, 'j');
  }

  // A connection from `source` that asks for the large file `count` times at once and reads
  // nothing; -1 when it cannot be made.
  int stalled_reader(const std::string& source, int count = 1) {
    const int fd = open_connection(service().port(), kReceiveBuffer, source);
    if (fd < 0) return -1;
    std::string requests;
    for (int i = 0; i < count; ++i) {
      requests += "GET /large.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service().port()) +
                  "\r\n\r\n";
    }
    ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
    return fd;
  }

  // The sockets the service holds open: its connections, the listening one, the database's.
  size_t open_sockets() {
    size_t sockets = 0;
    const std::filesystem::path fds = "/proc/" + std::to_string(service().pid()) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds)) {
      std::error_code failed;
      sockets += std::filesystem::read_symlink(fd, failed).string().starts_with("socket:");
    }
    return sockets;
  }

  // The processor time the service has used so far, user and system.
  std::chrono::duration<double> cpu_time() {
    std::ifstream in("/proc/" + std::to_string(service().pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields 14 and 15, counted after the command's closing parenthesis (field 2).
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    return std::chrono::duration<double>(static_cast<double>(user + system) /
                                         static_cast<double>(::sysconf(_SC_CLK_TCK)));
  }
};

TEST_F(SlowReaders, ReadersThatNeverReadHoldNoWorkerAndCostNoProcessorTime) {
  start_with({"MORV_BACKEND_UNSENT_ANSWER_BYTES=268435456"});
  const Account ana = service().sign_up("slow-reader-owner");
  // More readers than the service has workers, each from an address of its own, with three
  // requests each, all waiting behind the first answer.
  constexpr int kReaders = 300;
  std::vector<int> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(
        stalled_reader("127.6." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200), 3));
    ASSERT_GE(readers.back(), 0) << "reader " << i;
  }
  // Once each has had the first bytes of its answer, the workers are done with them.
  const auto until = Clock::now() + std::chrono::seconds(10);
  size_t answered = 0;
  while (answered < readers.size() && Clock::now() < until) {
    std::vector<pollfd> readable;
    for (int fd : readers) readable.push_back({fd, POLLIN, 0});
    ::poll(readable.data(), readable.size(), 100);
    answered = static_cast<size_t>(std::count_if(
        readable.begin(), readable.end(), [](const pollfd& p) { return p.revents & POLLIN; }));
  }
  ASSERT_EQ(answered, readers.size());
  std::this_thread::sleep_for(milliseconds(200));

  const auto cpu_before = cpu_time();
  const auto window_start = Clock::now();
  std::this_thread::sleep_for(milliseconds(2000));
  const auto cpu_used = cpu_time() - cpu_before;
  const std::chrono::duration<double> window = Clock::now() - window_start;

  // Health and a sign-in answer at once; the first answers would take the readers 8 s.
  std::vector<int> health;
  for (int probe = 0; probe < 5; ++probe) {
    health.push_back(status_within(service().port(), "127.0.0.2", "/auth/v1/health", {},
                                   std::chrono::seconds(2)));
  }
  const int signed_in =
      sign_in_status(service().port(), "127.0.0.3", ana, service().anon_key(), milliseconds(0));

  // Every reader still waits for the rest of its answer.
  const size_t open = open_sockets();

  // One reader that starts to read gets its three answers whole, in order.
  const std::string answers = read_to_close(readers.back(), std::chrono::seconds(4));
  size_t whole = 0;
  for (size_t at = answers.find("HTTP/1.1 200 "); at != std::string::npos;
       at = answers.find("HTTP/1.1 200 ", at + 1)) {
    const size_t body = answers.find("\r\n\r\n", at);
    whole += body != std::string::npos && answers.size() >= body + 4 + kFileBytes &&
             answers.compare(body + 4, kFileBytes, std::string(kFileBytes, 'j')) == 0;
  }
  for (int fd : readers) ::close(fd);

  EXPECT_EQ(health, std::vector<int>(5, 200));
  EXPECT_EQ(signed_in, 200);
  EXPECT_GE(open, static_cast<size_t>(kReaders));
  EXPECT_EQ(whole, 3u);
  // Nothing runs while they wait but the loop's timers: a tenth of a core is generous.
  EXPECT_LT(cpu_used.count(), 0.1 * window.count()) << cpu_used.count() << " s of processor time";
}

TEST_F(SlowReaders, PastTheBoundOnUnsentBytesTheAnswerFurthestBehindIsDroppedFirst) {
  // Each stalled answer keeps almost all of its 245 KB unsent: two fit, a third does not.
  const struct {
    const char* bound;
    std::string setting;
    std::vector<std::string> sources;
  } cases[] = {
      {"per client",
       "MORV_BACKEND_UNSENT_ANSWER_BYTES_PER_CLIENT=600000",
       {"127.7.0.1", "127.7.0.1", "127.7.0.1"}},
      {"in all",
       "MORV_BACKEND_UNSENT_ANSWER_BYTES=600000",
       {"127.7.1.1", "127.7.1.2", "127.7.1.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    start_with({c.setting});
    std::vector<int> readers;
    for (const auto& source : c.sources) {
      readers.push_back(stalled_reader(source));
      ASSERT_GE(readers.back(), 0);
      std::this_thread::sleep_for(milliseconds(300));
    }
    // The first, furthest behind, is closed; the others still wait for their answers.
    std::vector<bool> closed;
    for (int fd : readers) {
      const auto until = Clock::now() + std::chrono::seconds(2);
      bool shut = closed_by_service(fd);
      while (!shut && closed.empty() && Clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(50));
        shut = closed_by_service(fd);
      }
      closed.push_back(shut);
    }
    for (int fd : readers) ::close(fd);
    EXPECT_EQ(closed, (std::vector<bool>{true, false, false}));
  }
}

}  // namespace
}  // namespace morv::backend::testing

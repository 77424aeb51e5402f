// Request bodies that keep just above the rate floor from many addresses, and the bound on the
// bytes of requests still coming: honest clients on slow networks still get through.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "flood_clients.h"
#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

// Bodies that keep just above the rate floor, from many addresses: far more of them than the
// service has workers.
class SlowBodies : public OwnServiceTest {};

TEST_F(SlowBodies, BodiesJustAboveTheFloorLeaveSlowHonestRequestsTheirAnswers) {
  start({"MORV_BACKEND_CONNECTIONS_PER_CLIENT=4", "MORV_BACKEND_BODY_MIN_RATE=1024/1"});
  const int port = service().port();
  const Account ana = service().sign_up("slow-honest");
  std::vector<Trickle> paced;
  for (int address = 1; address <= 64; ++address) {
    for (int i = 0; i < 4; ++i) {
      paced.push_back(start_trickle(port, "127.0.4." + std::to_string(address), false));
      ASSERT_GE(paced.back().fd, 0);
    }
  }
  // 1.5 KiB a second each, half again the floor; a body the service cuts off is sent again at
  // once, as an attacker would.
  std::atomic<bool> sending{true};
  std::atomic<size_t> reopened{0};
  std::thread pacer([&] {
    const std::string bytes(384, ' ');
    while (sending) {
      for (size_t i = 0; i < paced.size(); ++i) {
        Trickle& t = paced[i];
        if (closed_by_service(t.fd)) {
          ::close(t.fd);
          t = start_trickle(port, "127.0.4." + std::to_string(1 + i / 4), false);
          ++reopened;
        }
        ::send(t.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(milliseconds(250));
    }
  });
  std::this_thread::sleep_for(milliseconds(500));

  std::vector<int> sign_ins;
  for (int i = 0; i < 4; ++i) {
    sign_ins.push_back(
        sign_in_status(port, "127.0.0.5", ana, service().anon_key(), milliseconds(300)));
  }
  const std::string upload = answer_to_post_in_parts(
      port, "127.0.0.6", "/api/errors", "", report("slow-upload ", 14000), 4, milliseconds(200));
  sending = false;
  pacer.join();
  for (const auto& t : paced) ::close(t.fd);

  EXPECT_EQ(sign_ins, std::vector<int>(4, 200));
  EXPECT_TRUE(upload.starts_with("HTTP/1.1 204")) << upload.substr(0, 60);
  // The slow bodies kept coming all along: none was cut off to make room.
  EXPECT_EQ(reopened.load(), 0u);
}

TEST_F(SlowBodies, TheBytesOfWaitingRequestsAreBoundedAndTheLargestGiveWay) {
  start({"MORV_BACKEND_CONNECTIONS_PER_CLIENT=8", "MORV_BACKEND_WAITING_BYTES=1048576"});
  const int port = service().port();
  const Account ana = service().sign_up("slow-bytes");
  // 24 bodies of 60,000 bytes that stop after 50,000: together more than the bound.
  std::vector<int> stalled;
  const std::string head = "POST /api/errors HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: 60000\r\n\r\n";
  const std::string part(50000, ' ');
  for (int i = 0; i < 24; ++i) {
    stalled.push_back(open_connection(port, 0, "127.0.5." + std::to_string(1 + i % 4)));
    ASSERT_GE(stalled.back(), 0);
    ::send(stalled.back(), head.data(), head.size(), MSG_NOSIGNAL);
    ::send(stalled.back(), part.data(), part.size(), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(milliseconds(300));

  // A small request still has room: one that holds more gives way to it.
  const int signed_in =
      sign_in_status(port, "127.0.0.7", ana, service().anon_key(), milliseconds(100));
  size_t busy = 0, too_slow = 0;
  for (int fd : stalled) {
    const std::string refusal = read_to_close(fd, std::chrono::seconds(4));
    busy += refusal.starts_with("HTTP/1.1 503 ") &&
            refusal.find("Retry-After: 1\r\n") != std::string::npos;
    too_slow += refusal.starts_with("HTTP/1.1 408 ");
    ::close(fd);
  }
  EXPECT_EQ(signed_in, 200);
  // 1,200,000 bytes against 1,048,576: at least four gave way, and the rest were cut off once
  // their bytes stopped.
  EXPECT_GE(busy, 4u);
  EXPECT_EQ(busy + too_slow, stalled.size());
}

}  // namespace
}  // namespace morv::backend::testing

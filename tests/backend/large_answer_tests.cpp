// Answers far larger than the bounds on the answer bytes the service keeps unsent: a file of the
// web root and a table read reach a client that takes them at once whole, however small the
// bounds, and past the bounds a reader that falls behind the slow rate gives way while one that
// keeps up does not.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "flood_clients.h"
#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One answer as it came: its status, its head's lines and its body.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
  size_t declared = 0;  // its Content-Length
};

RawAnswer parse_answer(const std::string& bytes) {
  RawAnswer answer;
  const size_t end = bytes.find("\r\n\r\n");
  if (!bytes.starts_with("HTTP/1.1 ") || end == std::string::npos) return answer;
  answer.status = std::atoi(bytes.c_str() + 9);
  answer.head = bytes.substr(0, end + 2);
  answer.body = bytes.substr(end + 4);
  const size_t length = answer.head.find("\r\nContent-Length: ");
  if (length != std::string::npos) answer.declared = std::stoul(answer.head.substr(length + 18));
  return answer;
}

class LargeAnswers : public OwnServiceTest {
 protected:
  void start_with(std::vector<std::string> settings) {
    settings.push_back("MORV_BACKEND_SEND_BUFFER_BYTES=4096");
    start(std::move(settings));
  }

  // A GET of `path` from `source` with `headers` (each line ending in CRLF), on a connection that
  // closes after it; -1 when it cannot be made.
  int ask(const std::string& source, const std::string& path, const std::string& headers,
          int receive_buffer = 0, const std::string& method = "GET") {
    const int fd = open_connection(service().port(), receive_buffer, source);
    if (fd < 0) return -1;
    const std::string request = method + " " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service().port()) +
                                "\r\n" + headers + "Connection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
  }

  std::string table_headers(const Account& account) {
    return "apikey: " + service().anon_key() + "\r\nAuthorization: Bearer " + account.access_token +
           "\r\n";
  }

  // `rows` app profiles of `account`, each with a name of about 1,000 bytes, in order.
  std::vector<std::string> add_profiles(const Account& account, int rows) {
    service().admin_sql(
        "insert into public.app_profiles (user_id, name) "
        "select $1::uuid, lpad(g::text, 6, '0') || repeat('p', 994) "
        "from generate_series(1, $2::int) g",
        {account.user_id, std::to_string(rows)});
    std::vector<std::string> names;
    for (int g = 1; g <= rows; ++g) {
      std::string number = std::to_string(g);
      names.push_back(std::string(6 - number.size(), '0') + number + std::string(994, 'p'));
    }
    return names;
  }

  // The names of the rows in a table read's body.
  static std::vector<std::string> names_in(const RawAnswer& answer) {
    std::vector<std::string> names;
    simdjson::dom::parser parser;
    simdjson::dom::array rows;
    if (parser.parse(answer.body).get(rows)) return names;
    for (simdjson::dom::element row : rows) {
      std::string_view name;
      names.emplace_back(row["name"].get(name) ? "" : std::string(name));
    }
    return names;
  }
};

// Every byte telling its place, so a part sent from the wrong place shows.
std::string placed_text(size_t bytes) {
  std::string text(bytes, ' ');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  }
  return text;
}

TEST_F(LargeAnswers, AnswersOfAnySizeReachAClientThatTakesThemAtOnceWhole) {
  // Bounds at their least, so each of these answers is many times either.
  start_with({"MORV_BACKEND_UNSENT_ANSWER_BYTES=65536",
              "MORV_BACKEND_UNSENT_ANSWER_BYTES_PER_CLIENT=65536"});
  const std::string file = placed_text(9'000'000);
  std::ofstream(service().web_root() + "/large.js", std::ios::binary) << file;
  const Account ana = service().sign_up("large-table");
  const std::vector<std::string> names = add_profiles(ana, 2000);
  const std::string table = "/rest/v1/app_profiles?select=name&order=name";

  const struct {
    const char* what;
    std::string path;
    std::string headers;
    int status;
    std::string body;        // empty: the table's rows
    std::string range = "";  // the Content-Range named, if any
  } cases[] = {
      {"a 9,000,000-byte file", "/large.js", "", 200, file},
      // A client may ask for it compressed; a file this large is sent as it is.
      {"the same, compression asked for", "/large.js", "Accept-Encoding: gzip, deflate, br\r\n",
       200, file},
      {"a part of it larger than a window", "/large.js", "Range: bytes=1000003-5000002\r\n", 206,
       file.substr(1000003, 4000000), "bytes 1000003-5000002/9000000"},
      {"a part that runs past its end", "/large.js", "Range: bytes=8999990-99999999\r\n", 206,
       file.substr(8999990), "bytes 8999990-8999999/9000000"},
      {"its last bytes", "/large.js", "Range: bytes=-100\r\n", 206, file.substr(8999900),
       "bytes 8999900-8999999/9000000"},
      {"a table read of 2 MB", table, table_headers(ana), 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = ask("127.8.0.1", c.path, c.headers);
    ASSERT_GE(fd, 0);
    const RawAnswer answer = parse_answer(read_to_close(fd, std::chrono::seconds(30)));
    ::close(fd);
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_EQ(answer.body.size(), answer.declared);
    EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << answer.head;
    if (c.body.empty()) {
      EXPECT_GT(answer.body.size(), size_t{2'000'000});
      EXPECT_TRUE(names_in(answer) == names) << names_in(answer).size() << " rows";
    } else {
      EXPECT_EQ(answer.body.size(), c.body.size());
      EXPECT_TRUE(answer.body == c.body);
      EXPECT_NE(answer.head.find("\r\nContent-Type: text/javascript; charset=utf-8\r\n"),
                std::string::npos)
          << answer.head;
    }
    if (!c.range.empty()) {
      EXPECT_NE(answer.head.find("\r\nContent-Range: " + c.range + "\r\n"), std::string::npos)
          << answer.head;
    }
  }

  // A head alone names the whole file's length; a range past its end is no part of it.
  const int head = ask("127.8.0.1", "/large.js", "", 0, "HEAD");
  ASSERT_GE(head, 0);
  const RawAnswer described = parse_answer(read_to_close(head, std::chrono::seconds(10)));
  ::close(head);
  EXPECT_EQ(described.status, 200) << described.head;
  EXPECT_EQ(described.declared, file.size());
  EXPECT_EQ(described.body, "");
  const int past = ask("127.8.0.1", "/large.js", "Range: bytes=9000000-\r\n");
  ASSERT_GE(past, 0);
  const RawAnswer refused = parse_answer(read_to_close(past, std::chrono::seconds(10)));
  ::close(past);
  EXPECT_EQ(refused.status, 416) << refused.head;
  EXPECT_NE(refused.head.find("\r\nContent-Range: bytes */9000000\r\n"), std::string::npos)
      << refused.head;
  EXPECT_LT(refused.body.size(), size_t{1000});
}

// Reads `fd` at `bytes` every `tick` until the service closes it or `limit` has passed: what came,
// and whether it was closed.
std::pair<std::string, bool> read_paced(int fd, size_t bytes, milliseconds tick,
                                        std::chrono::seconds limit) {
  std::string received;
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    const auto next = Clock::now() + tick;
    size_t now = 0;
    while (now < bytes) {
      std::string chunk(bytes - now, '\0');
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n == 0) return {received, true};
      if (n < 0) break;
      received.append(chunk.data(), static_cast<size_t>(n));
      now += static_cast<size_t>(n);
    }
    std::this_thread::sleep_until(next);
  }
  return {received, false};
}

TEST_F(LargeAnswers, PastTheBoundsAReaderBehindTheSlowRateGivesWayAndOnesThatKeepUpDoNot) {
  // 600 KB table reads from one address, against a bound of 64 KiB for it.
  start_with({"MORV_BACKEND_UNSENT_ANSWER_BYTES_PER_CLIENT=65536"});
  const Account ana = service().sign_up("paced-table");
  const std::vector<std::string> names = add_profiles(ana, 600);
  const std::string table = "/rest/v1/app_profiles?select=name&order=name";
  const std::string headers = table_headers(ana);
  const std::string source = "127.8.1.1";

  // Well below the slow rate (64 KiB/s): 16 KiB/s.
  const int behind = ask(source, table, headers, 4096);
  ASSERT_GE(behind, 0);
  std::pair<std::string, bool> slow;
  std::thread slow_reader(
      [&] { slow = read_paced(behind, 4096, milliseconds(250), std::chrono::seconds(10)); });
  std::this_thread::sleep_for(milliseconds(500));
  // Four times the slow rate, so that its answer takes it over two seconds.
  const int keeping_up = ask(source, table, headers);
  ASSERT_GE(keeping_up, 0);
  std::pair<std::string, bool> paced;
  std::thread paced_reader([&] {
    paced = read_paced(keeping_up, 32 * 1024, milliseconds(125), std::chrono::seconds(10));
  });
  // One that takes its answer at once comes while that one is still reading.
  std::this_thread::sleep_for(milliseconds(1000));
  const int at_once = ask(source, table, headers);
  ASSERT_GE(at_once, 0);
  const RawAnswer whole = parse_answer(read_to_close(at_once, std::chrono::seconds(10)));
  ::close(at_once);
  slow_reader.join();
  paced_reader.join();
  ::close(behind);
  ::close(keeping_up);

  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(names_in(whole) == names);
  const RawAnswer kept = parse_answer(paced.first);
  EXPECT_TRUE(paced.second);
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body.size(), kept.declared);
  EXPECT_TRUE(names_in(kept) == names);
  // The reader behind was closed long before its answer's own deadline (5 s plus 600 KB at the
  // slow rate), with part of it.
  const RawAnswer cut = parse_answer(slow.first);
  EXPECT_TRUE(slow.second) << slow.first.size() << " bytes";
  EXPECT_EQ(cut.status, 200);
  EXPECT_LT(cut.body.size(), cut.declared);
}

}  // namespace
}  // namespace morv::backend::testing

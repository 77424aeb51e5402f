// What one client can make the service do for it: answers in many parts, answers it never takes,
// anonymous reports, invitation mail, and text that the database would cut or that would break a
// mail header. The service runs with small limits here.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Rows = std::vector<std::vector<std::string>>;

// Tests what one client can make the service do, against one service shared by the whole suite and
// started with small limits: answers at 512 KiB/s, 10 reports a minute, 10 days of retention, and
// 3 invitation mails per sender and 2 per address. Before any test runs, the suite writes a
// 1,800,000-byte script into the web root; the range and slow-reader tests read it back with their
// own HTTP bytes. Every test talks to the same running service, so counters and rows left by one
// test are still there in the next.
constexpr size_t kScriptBytes = 1800 * 1000;

class Limits : public ServiceTest {
 protected:
  // Runs once, before any test, so the service and its rate counters are shared by all tests;
  // big.js must be written after the service starts, because the web root comes from it.
  static void SetUpTestSuite() {
    start_service(
        {"MORV_BACKEND_ANSWER_BYTES_PER_SECOND=524288", "MORV_BACKEND_TELEMETRY_PER_MINUTE=10",
         "MORV_BACKEND_TELEMETRY_RETENTION_DAYS=10", "MORV_BACKEND_INVITE_MAILS_PER_SENDER=3",
         "MORV_BACKEND_INVITE_MAILS_PER_ADDRESS=2"});
    std::ofstream(service().web_root() + "/big.js", std::ios::binary) << script();
  }

  // The large script of the web export, every byte telling its place.
  static std::string script() {
    // Each byte is 'a' plus (i*7 + i/26) mod 26: i=0 gives 'a', i=1 gives 'h', i=26 gives 183 mod
    // 26 = 1, so 'b'. A range cut at the wrong offset therefore shows up as a different body.
    std::string text(kScriptBytes, ' ');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
  }

  // A bare request with only a Host header, for raw sockets that bypass the HTTP client so the
  // test decides how fast the answer is read.
  static std::string request_line(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service().port()) +
           "\r\n\r\n";
  }

  static Reply create_organization(const Account& owner, const std::string& name) {
    return call("POST", "/api/organization", R"({"name":")" + name + R"(","allowed_domain":null})",
                {{"Cookie", owner.cookie()}});
  }

  // send_email is true, so each accepted invitation appends a line to the outbox, which the mail
  // tests count.
  static Reply invite(const Account& admin, const std::string& email) {
    return call("POST", "/api/organization/invites",
                R"({"email":")" + email + R"(","role":"viewer","send_email":true})",
                {{"Cookie", admin.cookie()}});
  }
};

TEST_F(Limits, OnlyOneRangeOfAWebExportFileIsServedAndApiAnswersComeWhole) {
  // "bytes=0-" is 8 characters and each ",0-" adds 3; the loop stops at 8 + 3*2598 = 7802
  // characters, a header of 2599 ranges.
  std::string many = "bytes=0-";
  while (many.size() < 7800) many += ",0-";
  const Account ana = service().sign_up("ranges");
  const struct {
    std::string path;
    httplib::Headers headers;
  } api[] = {
      {"/auth/v1/health", {}},
      {"/auth/v1/user", ana.bearer()},
      {"/rest/v1/profiles?select=id", ana.bearer()},
      {"/api/organization", {{"Cookie", ana.cookie()}}},
  };
  // The whole answer is the reference; each Range header, including a plain one and a suffix one,
  // must be ignored: status 200, the same body, and the same Content-Range (none).
  for (const auto& a : api) {
    const Reply whole = call("GET", a.path, "", a.headers);
    ASSERT_EQ(whole.status, 200) << a.path << ": " << whole.body;
    for (const std::string& range : {many, std::string("bytes=0-3"), std::string("bytes=-2")}) {
      const Reply ranged = call("GET", a.path, "", with(a.headers, "Range", range));
      EXPECT_EQ(ranged.status, 200) << a.path << " " << range.substr(0, 20);
      EXPECT_EQ(ranged.body, whole.body) << a.path << " " << range.substr(0, 20);
      EXPECT_EQ(ranged.header("Content-Range"), whole.header("Content-Range")) << a.path;
    }
  }

  // Computed again rather than read back, which works because script() is deterministic and gives
  // the bytes written to big.js.
  const std::string file = script();
  const std::string size = std::to_string(file.size());
  // Several ranges are answered whole with 200 and no Content-Range; one range gives 206. For
  // 1,800,000 bytes, "bytes=-5" covers 1799995-1799999, and an end past the file is cut to
  // 1799999.
  const struct {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  } files[] = {
      {many, 200, file, ""},
      {"bytes=0-9,20-29", 200, file, ""},
      {"bytes=10-19", 206, file.substr(10, 10), "bytes 10-19/" + size},
      {"bytes=-5", 206, file.substr(file.size() - 5), "bytes 1799995-1799999/" + size},
      {"bytes=1799990-", 206, file.substr(1799990), "bytes 1799990-1799999/" + size},
      {"bytes=1799990-99999999", 206, file.substr(1799990), "bytes 1799990-1799999/" + size},
  };
  for (const auto& f : files) {
    const Reply reply = call("GET", "/big.js", "", {{"Range", f.range}});
    EXPECT_EQ(reply.status, f.status) << f.range.substr(0, 20);
    EXPECT_EQ(reply.body.size(), f.body.size()) << f.range.substr(0, 20);
    EXPECT_TRUE(reply.body == f.body) << f.range.substr(0, 20);
    EXPECT_EQ(reply.header("Content-Range"), f.content_range) << f.range.substr(0, 20);
  }
  // The first byte asked for equals the file's size, so no byte of the range exists and the answer
  // is 416.
  EXPECT_EQ(call("GET", "/big.js", "", {{"Range", "bytes=1800000-"}}).status, 416);
}

// The allowed time is about 5 s + 1,800,000 / 524,288 ≈ 8.4 s, while this reader, at 80 KiB/s,
// would need about 22 s for the whole file.
TEST_F(Limits, AnAnswerMustBeTakenWithinATimeSizedToItsLength) {
  // 8 KiB every 100 ms: well inside the gap allowed between writes, but the 1.8 MB script would
  // take over 20 s, and its answer's time is 5 s plus 1.8 MB at 512 KiB/s.
  const int fd = open_connection(service().port(), 4096);
  ASSERT_GE(fd, 0);
  const std::string request = request_line("/big.js");
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  size_t received = 0;
  bool closed = false;
  const auto started = Clock::now();
  // The 30 s cap ends the loop if the service never closes. Each pass waits up to 1 s for data,
  // takes at most 8192 bytes, then sleeps 100 ms. An end of stream or an error both count as
  // closed.
  while (!closed && Clock::now() - started < std::chrono::seconds(30)) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 1000) == 1) {
      char chunk[8192];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) closed = true;
      if (n > 0) received += static_cast<size_t>(n);
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  ::close(fd);
  EXPECT_TRUE(closed) << "the slow reader kept its connection";
  // More than 64 KiB shows that sending had begun; fewer than the script's bytes shows the
  // connection was cut before the end.
  EXPECT_GT(received, 64u * 1024) << "the answer was not sent at all";
  EXPECT_LT(received, kScriptBytes) << "the whole answer was sent to a reader far too slow";
}

TEST_F(Limits, ReadersThatStallDoNotKeepTheServiceFromAnswering) {
  // More readers than the service has workers, each offering a tiny window and never reading.
  constexpr int kReaders = 200;
  const std::string request = request_line("/big.js");
  std::vector<int> readers;
  for (int i = 0; i < kReaders; ++i) {
    // Each connection offers a 4096-byte window, and no byte of it is ever read.
    const int fd = open_connection(service().port(), 4096);
    ASSERT_GE(fd, 0) << "connection " << i;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    readers.push_back(fd);
  }
  // Gives the service time to accept all 200 connections and start answering them before the
  // health check.
  std::this_thread::sleep_for(milliseconds(1500));

  // Answered in milliseconds when workers are free; the stalled readers' answers take 8 s.
  httplib::Client client("127.0.0.1", service().port());
  // 3-second timeouts make a service busy with the stalled readers fail the assertion instead of
  // hanging the test.
  client.set_connection_timeout(3);
  client.set_read_timeout(3);
  client.set_write_timeout(3);
  const auto health = client.Get("/auth/v1/health", {{"apikey", service().anon_key()}});
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);

  // The readers were still connected and being answered: bytes wait in their windows.
  int waiting = 0;
  for (int fd : readers) {
    pollfd readable{fd, POLLIN, 0};
    char byte = 0;
    // A zero poll timeout and MSG_PEEK count readers whose answer has begun arriving, without
    // waiting and without taking any bytes.
    if (::poll(&readable, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_PEEK) == 1) ++waiting;
  }
  EXPECT_GT(waiting, 0);
  // Closed here so the shared service is not left holding 200 connections for later tests.
  for (int fd : readers) ::close(fd);
}

TEST_F(Limits, ReportsAreSmallAndEachClientsAreThrottled) {
  const Account ana = service().sign_up("reports");
  const httplib::Headers as_ana{{"Cookie", ana.cookie()}};
  const auto text = [](size_t size) { return std::string(size, 'm'); };
  std::string members;
  // 33 members "k0":1 … "k32":1, a metadata object the service must refuse.
  for (int i = 0; i < 33; ++i)
    members += (i ? "," : "") + std::string(R"("k)") + std::to_string(i) + R"(":1)";
  // Each field is one character over the size that the stored report below uses: message 4097
  // against 4096, stacks 12289 against 12288, url 2049, userAgent 513. The 40,000-byte body is
  // refused by size with 413, not by field with 400.
  const struct {
    std::string path;
    std::string body;
    int status;
  } refused[] = {
      {"/api/errors", R"({"message":")" + text(40000) + "\"}", 413},
      {"/api/errors", R"({"message":")" + text(4097) + "\"}", 400},
      {"/api/errors", R"({"message":"m","stack":")" + text(12289) + "\"}", 400},
      {"/api/errors", R"({"message":"m","componentStack":")" + text(12289) + "\"}", 400},
      {"/api/errors", R"({"message":"m","url":")" + text(2049) + "\"}", 400},
      {"/api/errors", R"({"message":"m","userAgent":")" + text(513) + "\"}", 400},
      {"/api/analytics/performance",
       R"({"type":"custom","name":"n","value":1,"metadata":{)" + members + "}}", 400},
      {"/api/analytics/performance",
       R"({"type":"custom","name":"n","value":1,"metadata":{"k":")" + text(4100) + "\"}}", 400},
      {"/api/analytics/performance", R"({"type":"custom","name":"n","value":1,"metadata":[1]})",
       400},
  };
  for (const auto& r : refused) {
    // Sent as text/plain with UTF-8, the content type these reports are posted with here,
    // including the stored one below.
    const Reply reply = call("POST", r.path, r.body, as_ana, "text/plain;charset=UTF-8");
    EXPECT_EQ(reply.status, r.status) << r.body.substr(0, 60) << ": " << reply.body;
  }
  const std::string tables[] = {"error_reports", "performance_metrics"};
  // No refused report left a row for Ana in either table.
  for (const auto& table : tables) {
    EXPECT_EQ(service().admin_sql("select count(*) from public." + table + " where user_id = $1",
                                  {ana.user_id})[0][0],
              "0")
        << table;
  }
  // A report at every limit is stored.
  const Reply largest = call("POST", "/api/errors",
                             R"({"message":")" + text(4096) + R"(","stack":")" + text(12288) +
                                 R"(","componentStack":")" + text(12288) + R"(","url":")" +
                                 text(2048) + R"(","userAgent":")" + text(512) + "\"}",
                             as_ana, "text/plain;charset=UTF-8");
  EXPECT_EQ(largest.status, 204) << largest.body;

  // Ten reports a minute per client: Ben's eleventh waits, Ana still has some left.
  const Account ben = service().sign_up("reports-burst");
  const std::string vital = R"({"name":"LCP","value":1,"rating":"good","url":"/"})";
  // Ben is a fresh account, so his first ten vitals fit the limit of 10 a minute.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(call("POST", "/api/analytics/vitals", vital, {{"Cookie", ben.cookie()}}).status, 204)
        << "report " << i;
  }
  const Reply throttled = call("POST", "/api/analytics/vitals", vital, {{"Cookie", ben.cookie()}});
  EXPECT_EQ(throttled.status, 429) << throttled.body;
  const int retry_after = std::atoi(throttled.header("Retry-After").c_str());
  EXPECT_GE(retry_after, 1);
  // The limit is per minute, so the wait named is between 1 and 60 seconds.
  EXPECT_LE(retry_after, 60);
  // Ana's count is her own, so Ben being throttled does not refuse her.
  EXPECT_EQ(call("POST", "/api/analytics/vitals", vital, as_ana).status, 204);
  // Exactly 10 rows: the throttled eleventh report was not stored.
  EXPECT_EQ(service().admin_sql("select count(*) from public.web_vitals where user_id = $1",
                                {ben.user_id})[0][0],
            "10");
}

TEST_F(Limits, ReportsAndMeasurementsOlderThanTheRetentionPeriodAreDeleted) {
  // A unique marker keeps rows from other tests on the shared service out of the counts.
  const std::string marker = unique("aged");
  for (const char* age : {"11 days", "9 days"}) {
    service().admin_sql(
        "insert into public.error_reports (message, received_at) values ($1, now() - $2::interval)",
        {marker, age});
    service().admin_sql(
        "insert into public.web_vitals (metric_name, metric_value, metric_rating, recorded_at) "
        "values ($1, 1, 'good', now() - $2::interval)",
        {marker, age});
    service().admin_sql(
        "insert into public.performance_metrics (type, name, value, recorded_at) "
        "values ('custom', $1, 1, now() - $2::interval)",
        {marker, age});
  }
  // The test expects the retention cleanup to have run once the restart returns: of the 11-day and
  // 9-day rows, only the 9-day one must remain in each table.
  service().stop();
  service().start();
  const Rows kept{{"1", "t"}};
  EXPECT_EQ(
      service().admin_sql("select count(*), bool_and(received_at > now() - interval '10 days') "
                          "from public.error_reports where message = $1",
                          {marker}),
      kept);
  EXPECT_EQ(
      service().admin_sql("select count(*), bool_and(recorded_at > now() - interval '10 days') "
                          "from public.web_vitals where metric_name = $1",
                          {marker}),
      kept);
  EXPECT_EQ(
      service().admin_sql("select count(*), bool_and(recorded_at > now() - interval '10 days') "
                          "from public.performance_metrics where name = $1",
                          {marker}),
      kept);
}

TEST_F(Limits, TextWithANulIsRefusedWhereverJsonIsRead) {
  const Account ana = service().sign_up("nul", unique("nul"));
  const httplib::Headers cookie{{"Cookie", ana.cookie()}};
  // A JSON escape, so the service only meets the NUL after decoding the string.
  const std::string nul = R"("before\u0000after")";
  const struct {
    const char* method;
    std::string path;
    std::string body;
    httplib::Headers headers;
  } cases[] = {
      {"POST", "/api/errors", R"({"message":)" + nul + "}", {}},
      {"POST", "/api/analytics/performance",
       R"({"type":"custom","name":"n","value":1,"metadata":{"k\u0000":"v"}})", cookie},
      {"PATCH", "/rest/v1/profiles?id=eq." + ana.user_id, R"({"full_name":)" + nul + "}",
       ana.bearer()},
      {"POST", "/api/organization", R"({"name":)" + nul + "}", cookie},
      {"PUT", "/auth/v1/user", R"({"data":{"nick":[)" + nul + "]}}", ana.bearer()},
  };
  for (const auto& c : cases) {
    const Reply reply = call(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(reply.status, 400) << c.method << " " << c.path << ": " << reply.body;
  }
  // The error report was not stored at all, not stored with its text cut at the NUL.
  EXPECT_EQ(service().admin_sql("select count(*) from public.error_reports where message like "
                                "'before%'")[0][0],
            "0");
  // No full name, no "nick" key in the metadata and no membership: the patch, the user update and
  // the organization were all refused whole.
  EXPECT_EQ(service().admin_sql("select coalesce(p.full_name, ''), u.user_metadata ? 'nick', "
                                "(select count(*) from public.organization_members m "
                                " where m.user_id = u.id) "
                                "from auth.users u join public.profiles p on p.id = u.id "
                                "where u.id = $1",
                                {ana.user_id}),
            (Rows{{"", "f", "0"}}));
}

TEST_F(Limits, NamesWithControlCharactersAreRefused) {
  const Account ana = service().sign_up("names", unique("names"));
  // Raw strings hold JSON escapes, so the service decodes CR LF, a tab, BEL, U+0085 (a C1 control)
  // and DEL.
  const char* unprintable[] = {R"(Acme\r\nBcc: all@example.net)", R"(Tab\there)", R"(Bell\u0007)",
                               R"(Next\u0085line)", R"(Rubout\u007f)"};
  for (const char* name : unprintable) {
    const Reply refused = create_organization(ana, name);
    EXPECT_EQ(refused.status, 400) << name << ": " << refused.body;
    EXPECT_NE(refused.text("error").find("control characters"), std::string::npos) << name;
  }
  // Letters beyond ASCII and an em dash are printable and must be accepted.
  const Reply created = create_organization(ana, R"(Zo\u00eb & S\u00f8n \u2014 Audit)");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(call("PATCH", "/api/organization", R"({"name":"Renamed\nBcc: x@example.net"})",
                 {{"Cookie", ana.cookie()}})
                .status,
            400);
  // The rename with a newline was refused, so the first name is still stored.
  EXPECT_EQ(service().admin_sql("select o.name from public.organizations o join "
                                "public.organization_members m on m.organization_id = o.id "
                                "where m.user_id = $1",
                                {ana.user_id})[0][0],
            "Zo\u00eb & S\u00f8n \u2014 Audit");

  // Usernames and display names, which other members see, are checked by the database.
  const std::string own_profile = "/rest/v1/profiles?id=eq." + ana.user_id;
  for (const char* body : {R"({"username":"two\nlines"})", R"({"full_name":"Next\u0085line"})",
                           R"({"full_name":"Esc\u001b[2J"})"}) {
    const Reply refused = call("PATCH", own_profile, body, ana.bearer());
    EXPECT_EQ(refused.status, 400) << body << ": " << refused.body;
    // 23514 is the PostgreSQL code for a failed check constraint, so the refusal comes from the
    // database, not from the service.
    EXPECT_EQ(refused.text("code"), "23514") << body;
  }
  EXPECT_EQ(call("PATCH", own_profile, R"({"full_name":"Zo\u00eb S\u00f8n"})", ana.bearer()).status,
            204);
}

TEST_F(Limits, InvitationMailsAreLimitedPerSenderAndPerAddress) {
  const Account ana = service().sign_up("mail-sender");
  const Account ben = service().sign_up("mail-other");
  ASSERT_EQ(create_organization(ana, "Mail One").status, 201);
  ASSERT_EQ(create_organization(ben, "Mail Two").status, 201);
  const std::string tag = ana.user_id.substr(0, 8);
  const std::string often = "often." + tag + "@example.org";
  const size_t mails_before = service().outbox_lines().size();

  // Per-address count for "often": Ana 1 and Ben 1, reaching the limit of 2.
  EXPECT_EQ(invite(ana, often).status, 201);
  EXPECT_EQ(invite(ben, often).status, 201);
  // Two mails a day to one address, whoever sends them; the refused try still counts as Ana's.
  const Reply third = invite(ana, often);
  EXPECT_EQ(third.status, 429) << third.body;
  EXPECT_GE(std::atoi(third.header("Retry-After").c_str()), 1);
  // Three tries an hour from one sender.
  EXPECT_EQ(invite(ana, "second." + tag + "@example.org").status, 201);
  // Ana's tries so far: often, the refused third to often, and second, which makes 3; this fourth
  // is refused.
  const Reply fourth = invite(ana, "third." + tag + "@example.org");
  EXPECT_EQ(fourth.status, 429) << fourth.body;
  // Ben has sent one mail and "third." none, so both limits still leave him a mail.
  EXPECT_EQ(invite(ben, "third." + tag + "@example.org").status, 201);
  // Four mails: Ana and Ben to often, Ana to second, Ben to third; neither refused try wrote one.
  EXPECT_EQ(service().outbox_lines().size(), mails_before + 4);
}

TEST_F(Limits, AnInvitationWhoseMailCannotBeWrittenLeavesNothingBehind) {
  const Account ana = service().sign_up("mail-fails");
  ASSERT_EQ(create_organization(ana, "Mail Fails").status, 201);
  const std::string address = "unsent." + ana.user_id.substr(0, 8) + "@example.org";
  const auto stored_invites = [&] {
    return service().admin_sql(
        "select count(*) from public.organization_invites i join public.organization_members m "
        "on m.organization_id = i.organization_id where m.user_id = $1",
        {ana.user_id})[0][0];
  };

  // A folder where the outbox file should be: not even the superuser can append to it.
  const std::filesystem::path outbox = service().outbox_path();
  const std::filesystem::path kept = outbox.string() + ".kept";
  const bool had_outbox = std::filesystem::exists(outbox);
  // Any existing outbox is moved aside and restored afterwards, because the suite shares it.
  if (had_outbox) std::filesystem::rename(outbox, kept);
  std::filesystem::create_directory(outbox);
  const Reply failed = invite(ana, address);
  // The directory must be removed before the kept outbox is renamed back over its path.
  std::filesystem::remove(outbox);
  if (had_outbox) std::filesystem::rename(kept, outbox);

  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(stored_invites(), "0");
  const Reply listed = call("GET", "/api/organization/invites", "", {{"Cookie", ana.cookie()}});
  simdjson::dom::parser parser;
  // The list shows no invitation either, not only the table count.
  EXPECT_EQ(json(listed, parser)["invites"].get_array().size(), 0u) << listed.body;

  const Reply retried = invite(ana, address);
  ASSERT_EQ(retried.status, 201) << retried.body;
  EXPECT_EQ(stored_invites(), "1");
  // Once the outbox is back, the same address is accepted, and the newest outbox line carries this
  // invitation's link.
  EXPECT_NE(service().outbox_lines().back().find(retried.text("invite_link")), std::string::npos);
}

}  // namespace
}  // namespace morv::backend::testing

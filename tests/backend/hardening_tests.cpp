// The service as an attacker or a misbehaving client meets it: ended sessions, slow sockets,
// framing that could be read two ways, columns the pages never write, other users' telemetry,
// foreign host names and origins.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

// Adds two helpers to ServiceTest for the session tests: a refresh-token grant, and a bearer
// header built from a bare access token rather than from an Account.
class Hardening : public ServiceTest {
 protected:
  // Asks for a new token pair with the refresh-token grant; the token is put into the JSON body as
  // it is, with no escaping.
  static Reply refresh(const std::string& refresh_token) {
    return call("POST", "/auth/v1/token?grant_type=refresh_token",
                R"({"refresh_token":")" + refresh_token + R"("})");
  }

  // Lets the tests present the tokens of sessions kept in plain strings, such as those gathered in
  // `others` below.
  static httplib::Headers bearer(const std::string& access_token) {
    return {{"Authorization", "Bearer " + access_token}};
  }
};

TEST_F(Hardening, NewPasswordEndsEveryOtherSessionButTheOneThatSetIt) {
  // Runs the whole scenario twice, each time with a new account. The first pass sets the password
  // from the sign-up session. The second sets it from a session opened through the recovery link,
  // so there the sign-up session is also one that must end.
  for (const bool through_recovery_link : {false, true}) {
    SCOPED_TRACE(through_recovery_link ? "reset through the recovery link" : "signed in");
    const Account ana = service().sign_up("new-password");
    const Reply laptop = sign_in(ana.email, ana.password);
    ASSERT_EQ(laptop.status, 200);
    // Holds the access and refresh tokens of every session that must end; it starts with a second
    // sign-in to the same account.
    std::vector<std::pair<std::string, std::string>> others{
        {laptop.text("access_token"), laptop.text("refresh_token")}};

    // Changing only the metadata ends nothing.
    ASSERT_EQ(call("PUT", "/auth/v1/user", R"({"data":{"theme":"dark"}})", ana.bearer()).status,
              200);
    // The other session still works after a metadata-only update, so the 403 checked later comes
    // from the password change alone.
    EXPECT_EQ(call("GET", "/auth/v1/user", "", bearer(others[0].first)).status, 200);

    // The session that will set the new password: the sign-up session, unless the recovery branch
    // below replaces it.
    std::string access = ana.access_token;
    std::string refresh_token = ana.refresh_token;
    if (through_recovery_link) {
      ASSERT_EQ(call("POST",
                     "/auth/v1/recover?redirect_to=" +
                         httplib::detail::encode_query_param("http://127.0.0.1:3000/auth/reset"),
                     R"({"email":")" + ana.email + R"("})")
                    .status,
                200);
      // The recovery mail is the last line in the service's outbox; the link runs from
      // /auth/v1/verify up to the next double quote.
      const std::string mail = service().outbox_lines().back();
      const size_t link = mail.find("/auth/v1/verify");
      ASSERT_NE(link, std::string::npos);
      // Opening the link answers 303, and the new session's tokens are read from the fragment of
      // its Location header.
      const Reply opened = call("GET", mail.substr(link, mail.find('"', link) - link));
      ASSERT_EQ(opened.status, 303);
      // The sign-up session now joins the sessions that must end, because the password is set from
      // the recovery session.
      others.emplace_back(access, refresh_token);
      access = fragment_value(opened.header("Location"), "access_token");
      refresh_token = fragment_value(opened.header("Location"), "refresh_token");
      ASSERT_FALSE(access.empty()) << opened.header("Location");
    }

    // The new password is built from the first six characters of the user id, so each pass sets a
    // password for its own account.
    const Reply changed =
        call("PUT", "/auth/v1/user",
             R"({"password":"another-pass-)" + ana.user_id.substr(0, 6) + "\"}", bearer(access));
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.text("email"), ana.email);

    // Every ended session must fail three ways: the user endpoint answers 403 with
    // session_not_found, the REST endpoint answers 401, and its refresh token is refused with 400.
    for (const auto& [other_access, other_refresh] : others) {
      const Reply user = call("GET", "/auth/v1/user", "", bearer(other_access));
      EXPECT_EQ(user.status, 403);
      EXPECT_EQ(user.text("code"), "session_not_found");
      EXPECT_EQ(call("GET", "/rest/v1/app_profiles?select=*", "", bearer(other_access)).status,
                401);
      EXPECT_EQ(refresh(other_refresh).status, 400);
    }
    // Only the session that set the password survives: it still reads the user, and its refresh
    // token renews into a token the REST endpoint accepts.
    EXPECT_EQ(call("GET", "/auth/v1/user", "", bearer(access)).status, 200);
    const Reply renewed = refresh(refresh_token);
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(
        call("GET", "/rest/v1/app_profiles?select=*", "", bearer(renewed.text("access_token")))
            .status,
        200);
  }
}

TEST_F(Hardening, SilentAndTricklingConnectionsDoNotHoldUpOtherRequests) {
  const int port = service().port();
  std::vector<int> silent;
  // 64 connections that never send a byte.
  for (int i = 0; i < 64; ++i) silent.push_back(open_connection(port));
  std::vector<int> trickling;
  const std::string head =
      "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // 16 connections that send a request line and a Host header but never the blank line that ends
  // the head.
  for (int i = 0; i < 16; ++i) {
    const int fd = open_connection(port);
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    trickling.push_back(fd);
  }
  // A failed open shows as -1; the test would then hold fewer connections than it claims.
  ASSERT_EQ(std::count(silent.begin(), silent.end(), -1), 0);
  ASSERT_EQ(std::count(trickling.begin(), trickling.end(), -1), 0);
  // Each trickling client sends one more header line now and then, never the blank line.
  std::atomic<bool> done{false};
  // Every 400 ms, sends one more header line to each trickling connection so that none of them
  // ever goes quiet. `done` is the stop flag the main thread sets.
  std::thread trickler([&] {
    while (!done) {
      for (int fd : trickling) ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
  });
  // Gives the service 300 ms to take in all 80 held connections and the first trickled lines
  // before a request is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const auto started = std::chrono::steady_clock::now();
  // A new request must be answered with 200 within one second while all those connections are
  // held.
  const Reply health = call("GET", "/auth/v1/health");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_LT(waited, std::chrono::seconds(1));

  // A connection that sends nothing is closed by the service within a few seconds.
  pollfd closed{silent.back(), POLLIN, 0};
  // The last silent connection has been idle since before the 300 ms wait. Poll allows it up to 8
  // s to become readable, and recv returning 0 shows that the service closed it without sending
  // anything.
  ASSERT_EQ(::poll(&closed, 1, 8000), 1);
  char byte = 0;
  EXPECT_EQ(::recv(silent.back(), &byte, 1, 0), 0);

  // Stops the trickler before closing the sockets it writes to.
  done = true;
  trickler.join();
  for (int fd : silent) ::close(fd);
  for (int fd : trickling) ::close(fd);
}

TEST_F(Hardening, ARequestMustArriveInTimeHoweverSlowlyItsBytesCome) {
  const int port = service().port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;

  // One header byte every 1.5 s, each well inside the gap allowed between reads: the service
  // closes the connection once the head's time is up, answering nothing.
  auto trickled = std::async(std::launch::async, [&] {
    // Sends the head one byte at a time, with up to 1.5 s after each byte. The head is over 120
    // bytes, so it would take minutes to finish. The loop ends instead when the socket turns
    // readable, or after 12 s.
    const int fd = open_connection(port);
    const std::string head =
        "GET /auth/v1/health HTTP/1.1\r\n" + host + "X-Slow: " + std::string(64, 'a');
    const auto started = Clock::now();
    std::optional<Clock::duration> closed_after;
    for (char byte : head) {
      ::send(fd, &byte, 1, MSG_NOSIGNAL);
      pollfd readable{fd, POLLIN, 0};
      // Readable means the service either answered or closed. Only a close (recv ≤ 0) records the
      // time, so an answer leaves `closed_after` empty and the assertion below fails.
      if (::poll(&readable, 1, 1500) == 1) {
        char answer = 0;
        if (::recv(fd, &answer, 1, 0) <= 0) closed_after = Clock::now() - started;
        break;
      }
      // After 12 s with no close, gives up and leaves `closed_after` empty.
      if (Clock::now() - started > std::chrono::seconds(12)) break;
    }
    ::close(fd);
    return closed_after;
  });

  // A head that comes in three parts over nearly 3 s, then a body slower than the head's time
  // allows but faster than a slow honest upload: it is answered.
  const Account ana = service().sign_up("trickle");
  // Sends the head in three parts 1.4 s apart, so it is complete after about 2.8 s. Then it sends
  // a 60000-byte body in 12 slices of 5000 bytes, 500 ms apart. That is about 6 s of body, longer
  // than the 4–8 s the head is allowed below.
  auto honest = std::async(std::launch::async, [&] {
    const int fd = open_connection(port);
    std::string body = R"({"email":")" + ana.email + R"(","password":")" + ana.password + R"("})";
    // Pads the JSON with trailing spaces to 60000 bytes so the body takes time to send; the spaces
    // are still valid JSON.
    body.resize(60000, ' ');
    const std::string parts[] = {
        "POST /auth/v1/token?grant_type=password HTTP/1.1\r\n" + host,
        "apikey: " + service().anon_key() + "\r\nContent-Type: application/json\r\n",
        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"};
    for (const std::string& part : parts) {
      ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(milliseconds(1400));
    }
    // 60000 / 12 = 5000 exactly, so the slices cover the whole body with nothing left over.
    constexpr size_t kSlices = 12;
    for (size_t i = 0; i < kSlices; ++i) {
      const size_t size = body.size() / kSlices;
      ::send(fd, body.data() + i * size, size, MSG_NOSIGNAL);
      std::this_thread::sleep_for(milliseconds(500));
    }
    std::string answer = read_to_close(fd, std::chrono::seconds(10));
    ::close(fd);
    return answer;
  });

  // A head that is too large, however fast it comes, is refused without an answer.
  auto flooded = std::async(std::launch::async, [&] {
    // Builds a head of more than 400 KiB from header lines of 1011 bytes each, about 406 of them,
    // and sends it all in one call.
    const int fd = open_connection(port);
    std::string head = "GET /auth/v1/health HTTP/1.1\r\n" + host;
    while (head.size() < 400 * 1024) head += "X-Flood: " + std::string(1000, 'f') + "\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string answer = read_to_close(fd, std::chrono::seconds(10));
    ::close(fd);
    return answer;
  });

  // Meanwhile other connections are served at once.
  std::this_thread::sleep_for(milliseconds(1000));
  const auto started = Clock::now();
  const Reply health = call("GET", "/auth/v1/health");
  EXPECT_EQ(health.status, 200) << health.body;
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));

  // The oversized head must get no bytes back at all, only the close.
  EXPECT_EQ(flooded.get(), "");
  const auto closed_after = trickled.get();
  ASSERT_TRUE(closed_after.has_value()) << "the trickling connection was never closed";
  // Each gap between bytes stayed within 1.5 s, yet the connection must close between 4 s and 8 s
  // after the first byte. This checks a limit on the head's total time.
  EXPECT_GT(*closed_after, std::chrono::seconds(4));
  EXPECT_LT(*closed_after, std::chrono::seconds(8));
  const std::string answer = honest.get();
  // The slow but steady login is still answered with 200 and an access token.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 200);
  EXPECT_NE(answer.find("\"access_token\""), std::string::npos) << answer.substr(0, 200);
}

// Each request's body hides a second one: a reading of its framing other than the service's,
// such as a proxy's before it, would see that one as a request of its own.
TEST_F(Hardening, AFramingThatCouldBeReadTwoWaysIsRefusedAndNothingAfterItIsAnswered) {
  const int port = service().port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // The request that each refused case hides inside its body.
  const std::string hidden = "GET /auth/v1/health HTTP/1.1\r\n" + host + "\r\n";
  const std::string length = std::to_string(hidden.size());
  // The hidden request's size in hex, as a chunk-size line needs it.
  const std::string chunk = (std::ostringstream() << std::hex << hidden.size()).str();
  const std::string post =
      "POST /api/errors HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n";
  const std::string report = R"({"message":"framing"})";
  // Carries Connection: close so that read_to_close ends right after the second answer.
  const std::string last = "GET /auth/v1/health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  // `refused` true expects exactly one bare 400 and a close. False expects the error report to be
  // answered and then `last` as well.
  const struct {
    std::string request;
    bool refused;
  } cases[] = {
      {post + "Content-Length: +" + length + "\r\n\r\n" + hidden, true},
      {post + "Content-Length: %3" + length + "\r\n\r\n" + hidden, true},
      {post + "Content-Length: \f" + length + "\r\n\r\n" + hidden, true},
      {post + "Content-Length: -1\r\n\r\n" + hidden, true},
      {post + "Content-Length: 0\r\nContent-Length: " + length + "\r\n\r\n" + hidden, true},
      {post + "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n\r\n" + hidden,
       true},
      {post + "Transfer-Encoding: %63hunked\r\n\r\n" + chunk + "\r\n" + hidden + "\r\n0\r\n\r\n",
       true},
      {post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n" + hidden, true},
      {post + "Transfer-Encoding: chunked\r\n\r\n0x" + chunk + "\r\n" + hidden + "\r\n0\r\n\r\n",
       true},
      {post + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + hidden, true},
      // Plain framing still works, and the request after it is answered.
      {post + "Content-Length: " + std::to_string(report.size()) + "\r\n\r\n" + report + last,
       false},
      {post + "Transfer-Encoding: chunked\r\n\r\n" +
           (std::ostringstream() << std::hex << report.size()).str() + "\r\n" + report +
           "\r\n0\r\n\r\n" + last,
       false},
  };
  // Each case uses a fresh connection, so no state carries over from the case before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const int fd = open_connection(port);
    ASSERT_GE(fd, 0);
    // The whole request must go out in one send, so the service sees all the bytes together.
    ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.request.size()));
    const std::string answer = read_to_close(fd, std::chrono::seconds(10));
    ::close(fd);
    if (c.refused) {
      // An exact match on the bytes proves that nothing from the hidden request is answered after
      // the 400.
      EXPECT_EQ(answer,
                "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 204 ")) << answer;
      // Searches from offset 1 to skip the first status line and find the answer to `last`.
      const size_t second = answer.find("HTTP/1.1 ", 1);
      ASSERT_NE(second, std::string::npos) << answer;
      EXPECT_TRUE(answer.substr(second).starts_with("HTTP/1.1 200 ")) << answer;
    }
  }
}

TEST_F(Hardening, ClientsWriteOnlyTheColumnsThePagesWrite) {
  const Account ana = service().sign_up("columns", unique("columns"));
  const Account ben = service().sign_up("columns-other");
  const Reply created = create_app_profile(ana, ana.user_id, "kept");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string row = created.text("id");
  // Inserts an audit session directly with admin SQL and takes its id from row 0, column 0 of the
  // result.
  const std::string audit = service().admin_sql(
      "insert into public.audit_sessions (user_id, name) values ($1, 'audit') returning id",
      {ana.user_id})[0][0];
  // A fixed id, used wherever a client tries to choose a row's id.
  const std::string fresh_id = "8f0c1e4a-5b6d-4c3e-9a2b-1d0e3f4a5b6c";
  const std::string owner = R"("user_id":")" + ana.user_id + R"(","name":"n")";
  const struct {
    const char* method;
    std::string path;
    std::string body;
  } refused[] = {
      {"PATCH", "/rest/v1/profiles?id=eq." + ana.user_id, R"({"account_type":"enterprise_admin"})"},
      {"PATCH", "/rest/v1/profiles?id=eq." + ana.user_id, R"({"id":")" + fresh_id + "\"}"},
      {"POST", "/rest/v1/profiles", R"({"id":")" + ana.user_id + R"(","username":"twin"})"},
      {"PATCH", "/rest/v1/app_profiles?id=eq." + row, R"({"created_at":"2000-01-01T00:00:00Z"})"},
      {"PATCH", "/rest/v1/app_profiles?id=eq." + row, R"({"id":")" + fresh_id + "\"}"},
      {"POST", "/rest/v1/app_profiles", R"({"id":")" + fresh_id + "\"," + owner + "}"},
      {"POST", "/rest/v1/app_profiles", R"({"created_at":"2000-01-01T00:00:00Z",)" + owner + "}"},
      {"PATCH", "/rest/v1/audit_sessions?id=eq." + audit,
       R"({"status":"complete","confidence":1})"},
      {"POST", "/rest/v1/audit_sessions",
       R"({"user_id":")" + ana.user_id + R"(","status":"complete","confidence":1})"},
  };
  // Every write must be refused with 403 and the SQLSTATE 42501 (insufficient_privilege).
  for (const auto& c : refused) {
    const Reply reply = call(c.method, c.path, c.body, ana.bearer());
    EXPECT_EQ(reply.status, 403) << c.method << " " << c.path << " " << c.body << ": "
                                 << reply.body;
    EXPECT_EQ(reply.text("code"), "42501") << c.body;
  }
  // The refused writes changed nothing. The account type stays individual. There is one app
  // profile whose created_at is within the last hour, so it was not back-dated. There is one audit
  // session, still pending, with a null confidence, which is why count(confidence) is 0.
  EXPECT_EQ(
      service().admin_sql("select account_type from public.profiles where id = $1", {ana.user_id}),
      (std::vector<std::vector<std::string>>{{"individual"}}));
  EXPECT_EQ(service().admin_sql("select count(*), bool_and(created_at > now() - interval '1 hour') "
                                "from public.app_profiles where user_id = $1",
                                {ana.user_id}),
            (std::vector<std::vector<std::string>>{{"1", "t"}}));
  EXPECT_EQ(service().admin_sql("select count(*), min(status), count(confidence) "
                                "from public.audit_sessions where user_id = $1",
                                {ana.user_id}),
            (std::vector<std::vector<std::string>>{{"1", "pending", "0"}}));

  // An empty list inserts nothing.
  const Reply empty = call("POST", "/rest/v1/app_profiles", "[]",
                           with(ana.bearer(), "Prefer", "return=representation"));
  // An empty array is still a 201 with an empty representation, and the row count stays at 1.
  EXPECT_EQ(empty.status, 201) << empty.body;
  EXPECT_EQ(empty.body, "[]");
  EXPECT_EQ(service().admin_sql("select count(*) from public.app_profiles where user_id = $1",
                                {ana.user_id})[0][0],
            "1");

  // Another user's row id answers like any other id: nothing tells that the row exists.
  const auto plant = [&](const std::string& id) {
    // Ben tries to insert a row under an id he chooses: first an id already held by Ana's row,
    // then the fixed unused id.
    return call("POST", "/rest/v1/app_profiles",
                R"({"id":")" + id + R"(","user_id":")" + ben.user_id + R"(","name":"n"})",
                ben.bearer());
  };
  const Reply taken = plant(row);
  const Reply unused = plant(fresh_id);
  // Equal status and body for both ids mean the reply tells Ben nothing about whether the id was
  // taken.
  EXPECT_EQ(taken.status, unused.status);
  EXPECT_EQ(taken.body, unused.body);

  // Sign-up metadata does not choose the account type either.
  const Reply signed_up = call(
      "POST", "/auth/v1/signup",
      R"({"email":"admin.)" + ana.user_id.substr(0, 8) +
          R"(@example.com","password":"admin-pass-1","data":{"account_type":"enterprise_admin"}})");
  ASSERT_EQ(signed_up.status, 200) << signed_up.body;
  simdjson::dom::parser parser;
  // Reads the new user's id from the sign-up reply, to look up the profile created for it.
  const std::string new_id{std::string_view(json(signed_up, parser)["user"]["id"])};
  EXPECT_EQ(
      service().admin_sql("select account_type from public.profiles where id = $1", {new_id})[0][0],
      "individual");
}

TEST_F(Hardening, OnlyItsOwnHostNamesAndThePagesOriginsAreServed) {
  const std::string port = std::to_string(service().port());
  const struct {
    std::string host;
    bool served;
  } hosts[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"rebound.example:" + port, false},
      {"127.0.0.1.nip.example:" + port, false},
      {"127.0.0.1:" + std::to_string(service().port() + 1), false},
      {"127.0.0.1", false},
  };
  const struct {
    std::string path;
    int status;
  } paths[] = {{"/auth/v1/health", 200}, {"/api/organization", 401}, {"/login/", 200}};
  // Each host is tried on every path. Served hosts get the path's own status; every other host,
  // including a bare address or a wrong port, gets 421.
  for (const auto& h : hosts) {
    for (const auto& p : paths) {
      const Reply reply = call("GET", p.path, "", {{"Host", h.host}});
      EXPECT_EQ(reply.status, h.served ? p.status : 421) << h.host << " " << p.path;
    }
  }

  const struct {
    const char* origin;  // nullptr: no Origin header
    const char* allowed;
  } origins[] = {
      {"morv://localhost", "morv://localhost"},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"https://evil.example", ""},
      {"morv://localhost.evil.example", ""},
      {"null", ""},
      {nullptr, ""},
  };
  // The same check covers a plain read and a preflight. Each allowed origin is echoed back as it
  // is; any other origin, including no Origin header at all, gets an empty value.
  for (const auto& o : origins) {
    httplib::Headers headers;
    if (o.origin) headers.emplace("Origin", o.origin);
    const Reply read = call("GET", "/auth/v1/health", "", headers);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.header("Access-Control-Allow-Origin"), o.allowed) << o.origin;
    // Reuses the same headers, adding the preflight's requested method.
    headers.emplace("Access-Control-Request-Method", "PATCH");
    const Reply preflight = call("OPTIONS", "/rest/v1/app_profiles", "", headers);
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), o.allowed) << o.origin;
    // Allow-Methods appears only when the origin is allowed, which means an empty `allowed` string
    // has no Allow-Methods header.
    EXPECT_EQ(preflight.header("Access-Control-Allow-Methods").empty(), !*o.allowed);
  }
}

}  // namespace
}  // namespace morv::backend::testing

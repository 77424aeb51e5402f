// The fixture of the tests of sign-ups while addresses are confirmed by mail: sign-ups with PKCE
// flows from clients on many loopback addresses, their mails and links, and the exchanges of the
// codes those links hand out.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace morv::backend::testing {

inline constexpr char kHere[] = "127.0.0.1";

// A username no earlier run of the suite has taken, beginning with `stem`.
inline std::string name(const std::string& stem) {
  return stem + "_" + lower_ascii(base64url_encode(random_bytes(4)));
}

// A PKCE verifier, as a browser makes one for its flow.
inline std::string verifier() {
  return base64url_encode(random_bytes(32));
}

inline std::string metadata(const std::string& username, const std::string& full_name = "") {
  return R"({"username":")" + username + R"(","full_name":")" + full_name +
         R"(","account_type":"individual"})";
}

class ClaimsTest : public OwnServiceTest {
 protected:
  void start(std::vector<std::string> settings) {
    settings.push_back("MORV_BACKEND_EMAIL_CONFIRMATION=on");
    OwnServiceTest::start(std::move(settings));
  }

  // A sign-up from `source` with `data` as its metadata (a JSON object), as the page sends it:
  // a PKCE flow, with the fixture's verifier (one browser's) unless `challenge` says otherwise.
  Reply sign_up(const std::string& source, const std::string& email, const std::string& password,
                const std::string& data = "{}", const std::string& query = "",
                const std::optional<std::string>& challenge = std::nullopt) {
    std::string body =
        R"({"email":")" + email + R"(","password":")" + password + R"(","data":)" + data;
    body += challenge.value_or(R"(,"code_challenge":")" + base64url_encode(sha256(verifier_)) +
                               R"(","code_challenge_method":"s256")");
    return service().call_from(source, "POST", "/auth/v1/signup" + query, body + "}");
  }
  // A sign-up as the page's client sends it: a PKCE flow with `verifier`.
  Reply sign_up_pkce(const std::string& source, const std::string& email,
                     const std::string& password, const std::string& username,
                     const std::string& verifier, const std::string& query = "") {
    return service().call_from(source, "POST", "/auth/v1/signup" + query,
                               R"({"email":")" + email + R"(","password":")" + password +
                                   R"(","data":)" + metadata(username) + R"(,"code_challenge":")" +
                                   base64url_encode(sha256(verifier)) +
                                   R"(","code_challenge_method":"s256"})");
  }
  // The code in the address a link sent its reader on to, or empty.
  static std::string code_of(const std::string& location) {
    const size_t at = location.find("code=");
    return at == std::string::npos ? "" : location.substr(at + 5);
  }
  // `code` exchanged with `verifier` at `source`.
  Reply exchange_code(const std::string& source, const std::string& code,
                      const std::string& verifier) {
    return service().call_from(
        source, "POST", "/auth/v1/token?grant_type=pkce",
        R"({"auth_code":")" + code + R"(","code_verifier":")" + verifier + R"("})");
  }
  // The code a link handed out, exchanged with `verifier` at `source`.
  Reply exchange(const std::string& source, const std::string& location,
                 const std::string& verifier) {
    return exchange_code(source, code_of(location), verifier);
  }
  Reply recover(const std::string& source, const std::string& email,
                const std::string& query = "") {
    return service().call_from(source, "POST", "/auth/v1/recover" + query,
                               R"({"email":")" + email + R"("})");
  }

  // The mails to `email`, oldest first.
  std::vector<std::string> mails_to(const std::string& email) {
    std::vector<std::string> mails;
    for (const auto& line : service().outbox_lines()) {
      simdjson::dom::parser parser;
      Json mail;
      if (!parser.parse(line).get(mail) && std::string_view(mail["to"]) == email) {
        mails.push_back(line);
      }
    }
    return mails;
  }
  std::vector<std::string> links_to(const std::string& email) { return service().links_to(email); }

  // Opens a mailed link (from `source`, when given): where its answer sends the reader.
  std::string open(const std::string& link, const std::string& source = "") {
    const Reply opened = service().call_from(source, "GET", link);
    EXPECT_EQ(opened.status, 303) << opened.body;
    return opened.header("Location");
  }

  // The user a confirmed link signs in, as the API answers it: through the code it hands out,
  // exchanged with the fixture's verifier, when it hands out one.
  Reply user_of(const std::string& location) {
    std::string access_token = fragment_value(location, "access_token");
    if (access_token.empty() && location.find("code=") != std::string::npos &&
        location.find("error_code=") == std::string::npos) {
      access_token = exchange(kHere, location, verifier_).text("access_token");
    }
    return service().call("GET", "/auth/v1/user", "",
                          {{"Authorization", "Bearer " + access_token}});
  }

  std::string profile_username(const std::string& email) {
    const auto rows = service().admin_sql(
        "select coalesce(p.username, '') from public.profiles p join auth.users u on u.id = p.id "
        "where u.email = $1",
        {email});
    return rows.empty() ? "(no account)" : rows[0][0];
  }

 private:
  const std::string verifier_ = base64url_encode(random_bytes(32));
};

}  // namespace morv::backend::testing

// The fixtures of the service tests: one service for the suite, or one for each test, and the
// calls the tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/crypto.h"
#include "backend/service.h"
#include "service_harness.h"

namespace morv::backend::testing {

using Json = simdjson::dom::element;

// The value of `key` in the "#a=1&b=2" fragment of `location`.
inline std::string fragment_value(const std::string& location, const std::string& key) {
  const size_t hash = location.find('#');
  if (hash == std::string::npos) return {};
  const std::string fragment = "&" + location.substr(hash + 1);
  const size_t at = fragment.find("&" + key + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 2;
  return fragment.substr(start, fragment.find('&', start) - start);
}

// An e-mail address no earlier run of the suite has used, beginning with `name`.
inline std::string address(const std::string& name) {
  return name + "." + lower_ascii(base64url_encode(random_bytes(6))) + "@example.com";
}

// The fixture of tests that each start a service of their own, with settings of their own.
class OwnServiceTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> settings) {
    service_ = std::make_unique<ServiceHarness>(std::move(settings));
    service_->start();
  }
  void TearDown() override { service_.reset(); }

  ServiceHarness& service() { return *service_; }

  // A password sign-in from `source`, an address in 127.0.0.0/8.
  Reply sign_in_from(const std::string& source, const std::string& email,
                     const std::string& password) {
    return service_->call_from(source, "POST", "/auth/v1/token?grant_type=password",
                               R"({"email":")" + email + R"(","password":")" + password + R"("})");
  }

 private:
  std::unique_ptr<ServiceHarness> service_;
};

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_service(); }
  static void TearDownTestSuite() { harness_.reset(); }

  static ServiceHarness& service() { return *harness_; }

  // A fixture with settings of its own starts its service through this in its SetUpTestSuite.
  static void start_service(std::vector<std::string> settings = {}) {
    harness_ = std::make_unique<ServiceHarness>(std::move(settings));
    harness_->start();
  }

  static Reply call(const std::string& method, const std::string& path,
                    const std::string& body = "", httplib::Headers headers = {},
                    const std::string& content_type = "application/json") {
    return harness_->call(method, path, body, std::move(headers), content_type);
  }

  // A username no earlier run of the suite has taken.
  static std::string unique(const std::string& name) {
    return name + "_" + base64url_encode(random_bytes(6)).substr(0, 6) + "x";
  }

  static Reply sign_in(const std::string& email, const std::string& password) {
    return call("POST", "/auth/v1/token?grant_type=password",
                R"({"email":")" + email + R"(","password":")" + password + R"("})");
  }

  // Parses `reply` into `parser`'s document.
  static Json json(const Reply& reply, simdjson::dom::parser& parser) {
    Json root;
    EXPECT_FALSE(parser.parse(reply.body).get(root)) << reply.body;
    return root;
  }

  // The `key` member of every object in the body's array.
  static std::vector<std::string> column(const Reply& reply, std::string_view key) {
    simdjson::dom::parser parser;
    std::vector<std::string> values;
    simdjson::dom::array rows;
    if (json(reply, parser).get(rows)) return values;
    for (Json row : rows) {
      std::string_view value;
      values.emplace_back(row[key].get(value) ? "" : std::string(value));
    }
    return values;
  }

  static httplib::Headers with(httplib::Headers headers, const std::string& name,
                               const std::string& value) {
    headers.emplace(name, value);
    return headers;
  }

  static Reply create_app_profile(const Account& owner, const std::string& user_id,
                                  const std::string& name) {
    return call(
        "POST", "/rest/v1/app_profiles?select=*",
        R"({"user_id":")" + user_id + R"(","name":")" + name +
            R"(","role":"Reconciliation","tags":["M&A","NAV"],"last_used":"2026-01-01T00:00:00.000Z"})",
        with(with(owner.bearer(), "Prefer", "return=representation"), "Accept",
             "application/vnd.pgrst.object+json"));
  }

 private:
  static inline std::unique_ptr<ServiceHarness> harness_;
};

}  // namespace morv::backend::testing

// The service as the browser client uses it, against a real database.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "backend/crypto.h"
#include "backend/jwt.h"
#include "service_fixture.h"

namespace morv::backend::testing {
namespace {

using Backend = ServiceTest;

// Walks one account through its whole session life: sign-in, refresh, refresh-token reuse,
// password change and global sign-out. Each step uses the tokens the step before it handed out, so
// the order of the calls matters.
TEST_F(Backend, AccountSignsInRefreshesChangesPasswordAndSignsOut) {
  Account ana = service().sign_up("ana", "");
  ASSERT_FALSE(ana.access_token.empty());

  // The password is kept only as a salted slow hash.
  const auto stored =
      service().admin_sql("select password_hash from auth.users where id = $1", {ana.user_id});
  ASSERT_EQ(stored.size(), 1u);
  // The stored value must carry the scrypt prefix, and the plain password must appear nowhere
  // inside it.
  EXPECT_TRUE(stored[0][0].starts_with("scrypt$"));
  EXPECT_EQ(stored[0][0].find(ana.password), std::string::npos);

  // A wrong password and an unknown address must get byte-for-byte the same refusal. Otherwise the
  // answer would tell whether the address has an account.
  for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
           {ana.email, "wrong-password"}, {"nobody@example.com", ana.password}}) {
    const Reply refused = sign_in(email, password);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.text("code"), "invalid_credentials");
    EXPECT_EQ(refused.text("msg"), "Invalid login credentials");
  }

  std::string upper = ana.email;
  // Upper-casing the whole address checks that sign-in compares addresses without regard to case.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const Reply signed_in = sign_in(upper, ana.password);
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string access = signed_in.text("access_token");
  const std::string refresh = signed_in.text("refresh_token");
  const Reply user = call("GET", "/auth/v1/user", "", {{"Authorization", "Bearer " + access}});
  ASSERT_EQ(user.status, 200);
  EXPECT_EQ(user.text("email"), ana.email);
  EXPECT_EQ(user.text("id"), ana.user_id);

  const Reply refreshed = call("POST", "/auth/v1/token?grant_type=refresh_token",
                               R"({"refresh_token":")" + refresh + R"("})");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  const std::string access2 = refreshed.text("access_token");
  // Every refresh rotates the refresh token, so the old one must differ from the new one.
  EXPECT_NE(refreshed.text("refresh_token"), refresh);
  EXPECT_EQ(call("GET", "/auth/v1/user", "", {{"Authorization", "Bearer " + access2}}).status, 200);

  // A used refresh token presented again, once its successor has been used too, ends its
  // session.
  const Reply rotated = call("POST", "/auth/v1/token?grant_type=refresh_token",
                             R"({"refresh_token":")" + refreshed.text("refresh_token") + R"("})");
  // The successor is used here on purpose. The reuse below is then of a token whose successor has
  // itself been spent, which is the case that ends the session.
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  const Reply reused = call("POST", "/auth/v1/token?grant_type=refresh_token",
                            R"({"refresh_token":")" + refresh + R"("})");
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.text("code"), "refresh_token_already_used");
  // access2 belongs to the session the reuse ended, so even an unexpired access token from it is
  // refused with 403.
  EXPECT_EQ(call("GET", "/auth/v1/user", "", {{"Authorization", "Bearer " + access2}}).status, 403);

  // The extra null code_challenge member must not stop the password change.
  const Reply changed =
      call("PUT", "/auth/v1/user", R"({"password":"brand-new-pass","code_challenge":null})",
           ana.bearer());
  ASSERT_EQ(changed.status, 200) << changed.body;
  // After the change, the old password fails and the new one works.
  EXPECT_EQ(sign_in(ana.email, ana.password).status, 400);
  EXPECT_EQ(sign_in(ana.email, "brand-new-pass").status, 200);
  // Five characters is below the 8-character minimum that the sign-up refusals name, so the change
  // is refused with 422.
  EXPECT_EQ(call("PUT", "/auth/v1/user", R"({"password":"short"})", ana.bearer()).status, 422);

  EXPECT_EQ(call("POST", "/auth/v1/logout?scope=global", "", ana.bearer()).status, 204);
  const Reply after = call("GET", "/auth/v1/user", "", ana.bearer());
  EXPECT_EQ(after.status, 403);
  EXPECT_EQ(after.text("code"), "session_not_found");
  // ana.refresh_token is the token from sign-up. Global sign-out ended that session too, so
  // refreshing with it fails.
  EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=refresh_token",
                 R"({"refresh_token":")" + ana.refresh_token + R"("})")
                .status,
            400);
}

// Each row is a scope, the status it answers, and whether the calling session and a second session
// of the same account end. An unknown scope is refused and ends neither.
TEST_F(Backend, SignOutEndsTheSessionsItsScopeNames) {
  const struct {
    std::string scope;
    int status;
    bool this_one_ends;
    bool other_ends;
  } cases[] = {
      {"local", 204, true, false},
      {"others", 204, false, true},
      {"global", 204, true, true},
      {"everywhere", 400, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scope);
    // A fresh account for each case keeps one case's sign-out from touching the next case's
    // sessions.
    const Account ana = service().sign_up("scope");
    const Reply other = sign_in(ana.email, ana.password);
    ASSERT_EQ(other.status, 200);
    EXPECT_EQ(call("POST", "/auth/v1/logout?scope=" + c.scope, "", ana.bearer()).status, c.status);
    // A session counts as alive only if its access token reads the user and its refresh token
    // still refreshes. The two checks must agree, so a half-ended session fails the test.
    const auto alive = [&](const std::string& access, const std::string& refresh) {
      const int user =
          call("GET", "/auth/v1/user", "", {{"Authorization", "Bearer " + access}}).status;
      const int refreshed = call("POST", "/auth/v1/token?grant_type=refresh_token",
                                 R"({"refresh_token":")" + refresh + R"("})")
                                .status;
      EXPECT_EQ(user == 200, refreshed == 200) << user << " " << refreshed;
      return user == 200;
    };
    EXPECT_EQ(alive(ana.access_token, ana.refresh_token), !c.this_one_ends);
    EXPECT_EQ(alive(other.text("access_token"), other.text("refresh_token")), !c.other_ends);
  }
}

// Each refusal must carry a status and a substring of msg, because those are what the page turns
// into its own wording.
TEST_F(Backend, SignUpRefusalsCarryTheMessagesThePageMaps) {
  const std::string taken_name = unique("taken");
  const Account taken = service().sign_up("taken", taken_name);
  std::string upper = taken.email;
  // Only the first letter is upper-cased. The "same address" case thus proves the duplicate check
  // ignores case.
  upper[0] = static_cast<char>(::toupper(upper[0]));
  const struct {
    const char* name;
    std::string body;
    int status;
    const char* message_part;
  } cases[] = {
      {"same address", R"({"email":")" + upper + R"(","password":"long-enough-1"})", 422,
       "already registered"},
      {"taken username",
       R"({"email":"fresh.)" + taken.user_id +
           R"(@example.com","password":"long-enough-1","data":{"username":")" + taken_name +
           R"("}})",
       422, "Database error"},
      {"short password", R"({"email":"short@example.com","password":"abc"})", 422, "8 characters"},
      {"bad address", R"({"email":"not-an-address","password":"long-enough-1"})", 400, "email"},
      {"metadata not an object",
       R"({"email":"m@example.com","password":"long-enough-1","data":[1]})", 400, "metadata"},
      {"not json", "{email", 400, "JSON"},
  };
  for (const auto& c : cases) {
    const Reply reply = call("POST", "/auth/v1/signup", c.body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_NE(reply.text("msg").find(c.message_part), std::string::npos)
        << c.name << ": " << reply.body;
  }
  // The failed sign-up with a taken username left no account behind.
  EXPECT_TRUE(service()
                  .admin_sql("select 1 from auth.users where email = $1",
                             {"fresh." + taken.user_id + "@example.com"})
                  .empty());
}

// Ben tries to list, fetch, update, delete, plant and take over Ana's row. Only Ana's own calls
// may have any effect.
TEST_F(Backend, EachUserReadsAndChangesOnlyTheirOwnRows) {
  const Account ana = service().sign_up("rows-a");
  const Account ben = service().sign_up("rows-b");
  const Reply created = create_app_profile(ana, ana.user_id, "Ana's workflow");
  ASSERT_EQ(created.status, 201) << created.body;
  // rfind with position 0 is a prefix test: the Content-Type must start with the object media
  // type, and parameters may follow it.
  EXPECT_EQ(created.header("Content-Type").rfind("application/vnd.pgrst.object+json", 0), 0u);
  const std::string row = created.text("id");
  EXPECT_EQ(created.text("user_id"), ana.user_id);

  const std::string list =
      "/rest/v1/app_profiles?select=*&order=last_used.desc.nullslast,created_at.desc";
  EXPECT_TRUE(column(call("GET", list, "", ben.bearer()), "id").empty());
  // Asking for a single object when Ben sees zero rows gives 406 with PostgREST's PGRST116.
  const Reply single = call("GET", "/rest/v1/app_profiles?select=*&id=eq." + row, "",
                            with(ben.bearer(), "Accept", "application/vnd.pgrst.object+json"));
  EXPECT_EQ(single.status, 406);
  EXPECT_EQ(single.text("code"), "PGRST116");

  // The statuses of Ben's PATCH and DELETE are not checked. The admin_sql read below is what
  // proves the row was left as it was.
  call("PATCH", "/rest/v1/app_profiles?id=eq." + row,
       R"({"last_used":"2030-01-01T00:00:00.000Z","name":"stolen"})", ben.bearer());
  call("DELETE", "/rest/v1/app_profiles?id=eq." + row, "", ben.bearer());
  // Inserting a row owned by Ana while signed in as Ben is refused with 403 and Postgres's 42501
  // (insufficient privilege).
  const Reply foreign_insert = create_app_profile(ben, ana.user_id, "planted");
  EXPECT_EQ(foreign_insert.status, 403) << foreign_insert.body;
  EXPECT_EQ(foreign_insert.text("code"), "42501");
  // Nor can a row be handed over to someone else.
  const Reply handover = call("PATCH", "/rest/v1/app_profiles?id=eq." + row,
                              R"({"user_id":")" + ben.user_id + R"("})", ana.bearer());
  EXPECT_EQ(handover.status, 403) << handover.body;
  const auto kept = service().admin_sql(
      "select name, user_id, last_used from public.app_profiles where user_id in ($1, $2)",
      {ana.user_id, ben.user_id});
  // Exactly one row across both users: Ben's planted row never landed, and Ana's row still belongs
  // to her.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0][0], "Ana's workflow");
  EXPECT_EQ(kept[0][1], ana.user_id);
  // last_used is still the created value in Postgres's text form of a timestamptz, not the 2030
  // value Ben sent.
  EXPECT_EQ(kept[0][2], "2026-01-01 00:00:00+00");

  // Profiles rows too: nobody reads another user's identity.
  EXPECT_EQ(call("GET", "/rest/v1/profiles?select=username,full_name&id=eq." + ana.user_id, "",
                 with(ben.bearer(), "Accept", "application/vnd.pgrst.object+json"))
                .status,
            406);
  // Without a user token the tables are closed.
  EXPECT_EQ(call("GET", list).status, 401);

  EXPECT_EQ(column(call("GET", list, "", ana.bearer()), "id"), std::vector<std::string>{row});
  // Ana's own update and delete answer 204 with no body, and the list is then empty.
  EXPECT_EQ(call("PATCH", "/rest/v1/app_profiles?id=eq." + row,
                 R"({"last_used":"2030-01-01T00:00:00.000Z"})", ana.bearer())
                .status,
            204);
  EXPECT_EQ(call("DELETE", "/rest/v1/app_profiles?id=eq." + row, "", ana.bearer()).status, 204);
  EXPECT_TRUE(column(call("GET", list, "", ana.bearer()), "id").empty());
}

// Ordering by last_used descending with nulls last, then created_at descending, puts recent, then
// old, then the never-used rows newest first.
TEST_F(Backend, ListOrderPutsNeverUsedProfilesLastThenNewestFirst) {
  const Account ana = service().sign_up("order");
  auto make = [&](const std::string& name, const std::string& last_used) {
    // An empty last_used is sent as JSON null, so the row has no last_used.
    const std::string value = last_used.empty() ? "null" : "\"" + last_used + "\"";
    ASSERT_EQ(call("POST", "/rest/v1/app_profiles",
                   R"({"user_id":")" + ana.user_id + R"(","name":")" + name +
                       R"(","role":"","tags":[],"last_used":)" + value + "}",
                   ana.bearer())
                  .status,
              201);
  };
  // never-1 and never-2 are created in that order, so created_at alone decides their places:
  // never-2 comes before never-1.
  make("never-1", "");
  make("old", "2026-01-01T00:00:00.000Z");
  make("never-2", "");
  make("recent", "2026-06-01T00:00:00.000Z");
  const Reply list =
      call("GET", "/rest/v1/app_profiles?select=*&order=last_used.desc.nullslast,created_at.desc",
           "", ana.bearer());
  EXPECT_EQ(column(list, "name"),
            (std::vector<std::string>{"recent", "old", "never-2", "never-1"}));
}

// A second user claiming a username already in use gets 409 with Postgres's 23505 (unique
// violation). A fresh username then goes through.
TEST_F(Backend, TakenUsernameAnswersUniqueViolation) {
  const std::string ana_name = unique("uname_a");
  const std::string ben_name = unique("uname_b");
  const Account ana = service().sign_up("uname-a", ana_name);
  const Account ben = service().sign_up("uname-b", ben_name);
  const std::string path = "/rest/v1/profiles?id=eq." + ben.user_id;
  const Reply taken = call("PATCH", path,
                           R"({"username":")" + ana_name +
                               R"(","full_name":"Ben","updated_at":"2026-12-16T10:00:00.000Z"})",
                           ben.bearer());
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.text("code"), "23505");
  // The appended "2" gives a username nobody holds yet.
  ASSERT_EQ(call("PATCH", path,
                 R"({"username":")" + ben_name +
                     R"(2","full_name":"Ben B","updated_at":"2026-12-16T10:00:00.000Z"})",
                 ben.bearer())
                .status,
            204);
  const Reply mine = call("GET", "/rest/v1/profiles?select=username,full_name&id=eq." + ben.user_id,
                          "", with(ben.bearer(), "Accept", "application/vnd.pgrst.object+json"));
  // The whole body is compared. Only the selected columns come back, in select order, as one
  // object because of the object Accept header.
  EXPECT_EQ(mine.body, R"({"username":")" + ben_name + R"(2","full_name":"Ben B"})");
}

// Pages through 23 rows ten at a time with an exact count, and checks that another user's filter
// on Ana's id sees nothing.
TEST_F(Backend, AuditHistoryPagesWithExactCount) {
  const Account ana = service().sign_up("audit-a");
  const Account ben = service().sign_up("audit-b");
  // Session n is created n hours after the start, so newest first runs session 23 down to session
  // 1.
  service().admin_sql(
      "insert into public.audit_sessions (user_id, name, status, confidence, created_at) "
      "select $1::uuid, 'session ' || n, 'completed', 0.9, "
      "timestamptz '2026-01-01' + n * interval '1 hour' from generate_series(1, 23) n",
      {ana.user_id});
  service().admin_sql(
      "insert into public.audit_sessions (user_id, name) select $1::uuid, 'other ' || n "
      "from generate_series(1, 4) n",
      {ben.user_id});
  const auto page = [&](const Account& who, const std::string& user_id, int from) {
    return call("GET",
                "/rest/v1/audit_sessions?select=*&user_id=eq." + user_id +
                    "&order=created_at.desc&offset=" + std::to_string(from) + "&limit=10",
                "", with(who.bearer(), "Prefer", "count=exact"));
  };
  // Offset 10 in descending order starts at session 23 − 10 = 13, and the range covers items 10–19
  // of 23.
  const Reply second = page(ana, ana.user_id, 10);
  EXPECT_EQ(second.header("Content-Range"), "10-19/23");
  EXPECT_EQ(column(second, "name").front(), "session 13");
  // Offset 20 leaves only three rows, items 20–22, which are sessions 3, 2 and 1.
  const Reply third = page(ana, ana.user_id, 20);
  EXPECT_EQ(third.header("Content-Range"), "20-22/23");
  EXPECT_EQ(column(third, "name"),
            (std::vector<std::string>{"session 3", "session 2", "session 1"}));
  const Reply snooping = page(ben, ana.user_id, 0);
  EXPECT_EQ(snooping.status, 200);
  EXPECT_EQ(snooping.header("Content-Range"), "*/0");
  EXPECT_EQ(snooping.body, "[]");
}

// Each bad token must be refused by all three entry points: the auth API (403), the REST API (401)
// and the cookie-based /api routes (401).
TEST_F(Backend, ForgedExpiredAndEndedTokensAreRefusedEverywhere) {
  const Account ana = service().sign_up("tokens");
  const Account gone = service().sign_up("tokens-gone");
  // Logout with no scope ends gone's session, so its still-unexpired access token becomes the
  // "ended session" case.
  ASSERT_EQ(call("POST", "/auth/v1/logout", "", gone.bearer()).status, 204);
  const int64_t now = std::time(nullptr);
  // The real claims of Ana's token are reused so that only the expiry or the signing key differs
  // from a valid token. std::get throws if verification did not yield claims.
  const auto claims = [&](int64_t exp) {
    const auto verified = verify_access_token(ana.access_token, service().jwt_secret(), now);
    AccessClaims c = std::get<AccessClaims>(verified);
    c.expires_at = exp;
    return c;
  };
  // Builds header.payload. with an empty signature: the substring starts after the first dot and
  // runs through the last dot. The payload is Ana's real one under a header that names no
  // algorithm.
  const std::string none_alg =
      base64url_encode(R"({"alg":"none"})") + "." +
      ana.access_token.substr(ana.access_token.find('.') + 1,
                              ana.access_token.rfind('.') - ana.access_token.find('.'));
  const struct {
    const char* name;
    std::string token;
  } cases[] = {
      {"expired", sign_access_token(claims(now - 10), "x", service().jwt_secret())},
      {"other secret", sign_access_token(claims(now + 600), "x", std::string(40, 'k'))},
      {"alg none", none_alg},
      {"garbage", "not.a.token"},
      {"ended session", gone.access_token},
  };
  for (const auto& c : cases) {
    const httplib::Headers bearer{{"Authorization", "Bearer " + c.token}};
    EXPECT_EQ(call("GET", "/auth/v1/user", "", bearer).status, 403) << c.name;
    EXPECT_EQ(call("GET", "/rest/v1/app_profiles?select=*", "", bearer).status, 401) << c.name;
    // The cookie is built from session JSON that holds only the bad token, so the /api routes see
    // it as the browser would send it.
    Account pretend = ana;
    pretend.session_json = R"({"access_token":")" + c.token + R"("})";
    EXPECT_EQ(call("GET", "/api/organization", "", {{"Cookie", pretend.cookie()}}).status, 401)
        << c.name;
  }
  // Ana's real cookie still works, which shows the refusals above were about the tokens.
  EXPECT_EQ(call("GET", "/api/organization", "", {{"Cookie", ana.cookie()}}).status, 200);
  // A valid bearer token with a wrong apikey header is still refused.
  EXPECT_EQ(call("GET", "/auth/v1/user", "", with(ana.bearer(), "apikey", "wrong")).status, 401);
}

// Every bad request gets its own status and a JSON body. Afterwards the service still answers, and
// no profile row was written.
TEST_F(Backend, MalformedRequestsGetClearRefusalsAndTheServiceStaysUp) {
  const Account ana = service().sign_up("malformed");
  const httplib::Headers cookie{{"Cookie", ana.cookie()}};
  // 100 KiB of filler, which the two upload routes refuse with 413.
  const std::string huge(100 * 1024, 'x');
  const struct {
    const char* method;
    std::string path;
    std::string body;
    int status;
  } cases[] = {
      {"POST", "/auth/v1/token?grant_type=password", "[1,2", 400},
      {"POST", "/auth/v1/token?grant_type=magic", "{}", 400},
      {"POST", "/auth/v1/signup", huge, 413},
      {"POST", "/rest/v1/app_profiles", "{", 400},
      {"POST", "/rest/v1/app_profiles", R"({"no_such_column":1})", 400},
      {"POST", "/rest/v1/app_profiles", R"("just a string")", 400},
      {"PATCH", "/rest/v1/app_profiles?id=eq.x", "[]", 400},
      {"GET", "/rest/v1/app_profiles?order=name.sideways", "", 400},
      {"GET", "/rest/v1/app_profiles?limit=ten", "", 400},
      {"GET", "/rest/v1/app_profiles?id=eq.not-a-uuid", "", 400},
      {"GET", "/rest/v1/app_profiles?id=eq.1%27%3Bdrop%20table%20app_profiles", "", 400},
      {"GET", "/rest/v1/app_profiles?select=id,user_id)", "", 400},
      {"GET", "/rest/v1/organizations", "", 404},
      {"GET", "/rest/v1/../auth/users", "", 404},
      {"POST", "/api/errors", "not json", 400},
      {"POST", "/api/errors", huge, 413},
      {"POST", "/api/analytics/vitals", R"({"name":"LCP","value":"fast","rating":"good"})", 400},
      {"POST", "/api/analytics/vitals", R"({"name":"LCP","value":1,"rating":"great"})", 400},
      {"GET", "/api/analytics/vitals?days=seven", "", 400},
      {"GET", "/api/analytics/vitals?limit=0", "", 400},
      {"GET", "/api/nowhere", "", 404},
  };
  for (const auto& c : cases) {
    const Reply reply = call(c.method, c.path, c.body, with(ana.bearer(), "Cookie", ana.cookie()));
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path << ": " << reply.body;
    simdjson::dom::parser parser;
    Json ignored;
    // simdjson's get returns an error code, so false here means the body parsed as JSON.
    EXPECT_FALSE(parser.parse(reply.body).get(ignored))
        << c.path << " answers JSON: " << reply.body;
  }
  EXPECT_EQ(call("GET", "/auth/v1/health").status, 200);
  EXPECT_EQ(service().admin_sql("select count(*) from public.app_profiles where user_id = $1",
                                {ana.user_id})[0][0],
            "0");
}

// Checks who may change an organization: an editor gets 403, a non-member 404 and an anonymous
// caller 401. Admins and the owner succeed, but an admin cannot demote or remove the owner.
TEST_F(Backend, OrganizationChangesNeedAnAdminOrTheOwner) {
  const Account owner = service().sign_up("org-owner");
  const Account member = service().sign_up("org-member");
  const Account outsider = service().sign_up("org-outsider");
  const auto as = [](const Account& who) { return httplib::Headers{{"Cookie", who.cookie()}}; };

  // Someone in no organization gets a null organization rather than an error.
  EXPECT_EQ(call("GET", "/api/organization", "", as(outsider)).body, R"({"organization":null})");
  const Reply created = call(
      "POST", "/api/organization",
      R"({"name":"  Acme Holdings International  ","allowed_domain":"Example.com"})", as(owner));
  ASSERT_EQ(created.status, 201) << created.body;
  // The owner already has an organization, so creating a second one conflicts.
  EXPECT_EQ(
      call("POST", "/api/organization", R"({"name":"Second","allowed_domain":null})", as(owner))
          .status,
      409);
  simdjson::dom::parser parser;
  Json organization = json(call("GET", "/api/organization", "", as(owner)), parser)["organization"];
  // Longer than a short string kept inline: the trimmed name must not view a temporary.
  EXPECT_EQ(std::string_view(organization["name"]), "Acme Holdings International");
  EXPECT_EQ(std::string_view(organization["allowed_domain"]), "example.com");
  // Only the owner is a member so far.
  EXPECT_EQ(int64_t(organization["member_count"]), 1);
  const std::string organization_id{std::string_view(organization["id"])};

  // Membership has no joining API, so the editor is added directly as the database owner.
  service().admin_sql(
      "insert into public.organization_members (organization_id, user_id, role) values ($1, $2, "
      "'editor')",
      {organization_id, member.user_id});
  const Reply members = call("GET", "/api/organization/members", "", as(member));
  ASSERT_EQ(members.status, 200);
  simdjson::dom::parser members_parser;
  std::string owner_membership, member_membership;
  // Records the membership row ids, which the member routes take as member_id, not user ids.
  for (Json m : json(members, members_parser)["members"].get_array()) {
    const std::string_view user_id = m["user_id"];
    (user_id == owner.user_id ? owner_membership : member_membership) =
        std::string(std::string_view(m["id"]));
    if (user_id == member.user_id) {
      EXPECT_EQ(std::string_view(m["profiles"]["email"]), member.email);
    }
  }
  ASSERT_FALSE(owner_membership.empty());
  ASSERT_FALSE(member_membership.empty());

  const std::string invite_body =
      R"({"email":"new.person@example.com","role":"viewer","send_email":true})";
  const struct {
    const char* method;
    std::string path;
    std::string body;
  } changes[] = {
      {"PATCH", "/api/organization", R"({"name":"Mine now","allowed_domain":null})"},
      {"POST", "/api/organization/invites", invite_body},
      {"GET", "/api/organization/invites", ""},
      {"PATCH", "/api/organization/members",
       R"({"member_id":")" + member_membership + R"(","role":"admin"})"},
      {"DELETE", "/api/organization/members?member_id=" + owner_membership, ""},
      {"DELETE", "/api/organization/invites?invite_id=" + owner_membership, ""},
  };
  for (const auto& c : changes) {
    // The same request is tried three ways in turn: as the editor, as a non-member and with no
    // cookie.
    EXPECT_EQ(call(c.method, c.path, c.body, as(member)).status, 403) << c.method << " " << c.path;
    EXPECT_EQ(call(c.method, c.path, c.body, as(outsider)).status, 404)
        << c.method << " " << c.path;
    EXPECT_EQ(call(c.method, c.path, c.body).status, 401) << c.method << " " << c.path;
  }

  // The organization allows only example.com addresses, so an address elsewhere is refused.
  EXPECT_EQ(call("POST", "/api/organization/invites",
                 R"({"email":"x@elsewhere.org","role":"viewer"})", as(owner))
                .status,
            400);
  // Inviting someone as owner is refused even by the owner.
  EXPECT_EQ(call("POST", "/api/organization/invites", R"({"email":"y@example.com","role":"owner"})",
                 as(owner))
                .status,
            400);
  // The outbox is counted before the invite so that exactly one new mail can be required.
  const size_t mails = service().outbox_lines().size();
  const Reply invited = call("POST", "/api/organization/invites", invite_body, as(owner));
  ASSERT_EQ(invited.status, 201) << invited.body;
  EXPECT_NE(invited.text("invite_link").find("/invite/"), std::string::npos);
  ASSERT_EQ(service().outbox_lines().size(), mails + 1);
  EXPECT_NE(service().outbox_lines().back().find("new.person@example.com"), std::string::npos);
  const Reply invites = call("GET", "/api/organization/invites", "", as(owner));
  // The invite token is the last path segment of invite_link, and it must appear in the owner's
  // list of invites.
  EXPECT_NE(invites.body.find(
                invited.text("invite_link").substr(invited.text("invite_link").rfind('/') + 1)),
            std::string::npos);

  // Changes must come as JSON, which a foreign page cannot send with the user's cookies.
  EXPECT_EQ(
      call("PATCH", "/api/organization", R"({"name":"Via form"})", as(owner), "text/plain").status,
      415);

  // The editor is promoted to admin. The next three calls show what an admin may and may not do.
  ASSERT_EQ(call("PATCH", "/api/organization/members",
                 R"({"member_id":")" + member_membership + R"(","role":"admin"})", as(owner))
                .status,
            200);
  EXPECT_EQ(
      call("PATCH", "/api/organization", R"({"name":"Acme Ltd","allowed_domain":null})", as(member))
          .status,
      200);
  EXPECT_EQ(call("PATCH", "/api/organization/members",
                 R"({"member_id":")" + owner_membership + R"(","role":"viewer"})", as(member))
                .status,
            403);
  EXPECT_EQ(
      call("DELETE", "/api/organization/members?member_id=" + owner_membership, "", as(member))
          .status,
      403);
  // The owner removes the member, so the member count is back to 1 at the end.
  EXPECT_EQ(
      call("DELETE", "/api/organization/members?member_id=" + member_membership, "", as(owner))
          .status,
      200);
  simdjson::dom::parser invite_parser;
  // invites is the earlier listing, taken while the one invite existed. Its first entry is that
  // invite.
  const std::string invite_id(
      std::string_view(json(invites, invite_parser)["invites"].at(0)["id"]));
  EXPECT_EQ(
      call("DELETE", "/api/organization/invites?invite_id=" + invite_id, "", as(owner)).status,
      200);
  simdjson::dom::parser empty_parser;
  EXPECT_EQ(json(call("GET", "/api/organization/invites", "", as(owner)), empty_parser)["invites"]
                .get_array()
                .size(),
            0u);
  simdjson::dom::parser final_parser;
  Json final_org =
      json(call("GET", "/api/organization", "", as(owner)), final_parser)["organization"];
  EXPECT_EQ(std::string_view(final_org["name"]), "Acme Ltd");
  EXPECT_EQ(int64_t(final_org["member_count"]), 1);
}

// Beacons from three sources feed one metric. Any signed-in reader gets the same aggregates and
// ratings, and stored URLs or user ids never come back.
TEST_F(Backend, VitalsBeaconsAreStoredAndSummarised) {
  const Account ana = service().sign_up("vitals");
  const Account ben = service().sign_up("vitals-other");
  // A metric name drawn from this account's id keeps other runs' beacons out of the aggregates.
  const std::string metric = "T" + ana.user_id.substr(0, 8);
  // A beacon is a plain-text body; it carries the page's cookies, or none when nobody is
  // signed in.
  const auto beacon = [&](const std::string& name, double value, const std::string& rating,
                          httplib::Headers headers) {
    // The URL's query carries token=secret, so the history can later be searched for that word.
    const Reply stored = call(
        "POST", "/api/analytics/vitals",
        R"({"name":")" + name + R"(","value":)" + std::to_string(value) + R"(,"rating":")" +
            rating +
            R"(","id":"v1-1","url":"http://127.0.0.1:3000/app/?token=secret","timestamp":1765880000000})",
        std::move(headers), "text/plain;charset=UTF-8");
    EXPECT_EQ(stored.status, 204) << stored.body;
  };
  const struct {
    double value;
    const char* rating;
  } beacons[] = {{1000, "good"}, {2000, "good"}, {3000, "needs-improvement"}, {4000, "poor"}};
  for (const auto& b : beacons) beacon(metric, b.value, b.rating, {{"Cookie", ana.cookie()}});
  // Somebody else's page loads, signed in or not, are part of everyone's figures.
  beacon(metric, 9000, "poor", {{"Cookie", ben.cookie()}});
  // A beacon without a cookie is still stored and counted.
  beacon(metric, 11000, "poor", {});
  EXPECT_EQ(
      call(
          "POST", "/api/analytics/performance",
          R"({"type":"custom","name":"resource_load","value":640,"metadata":{"type":"script"},"url":"/","timestamp":1})",
          {}, "text/plain;charset=UTF-8")
          .status,
      204);
  EXPECT_EQ(
      call(
          "POST", "/api/errors",
          R"({"message":"boom","stack":"at x","componentStack":null,"url":"/","userAgent":"t","timestamp":"2026-12-16T10:00:00Z"})")
          .status,
      204);

  // Reading the history needs a signed-in cookie.
  EXPECT_EQ(call("GET", "/api/analytics/vitals?days=7&limit=1000").status, 401);
  for (const Account* reader : {&ana, &ben}) {
    const Reply history =
        call("GET", "/api/analytics/vitals?days=7&limit=1000", "", {{"Cookie", reader->cookie()}});
    ASSERT_EQ(history.status, 200);
    simdjson::dom::parser parser;
    Json root = json(history, parser);
    // 1000, 2000, 3000, 4000, 9000, 11000
    Json aggregate = root["aggregates"][metric];
    // The six values sum to 30000, so the average is 5000. The percentiles interpolate linearly at
    // rank (6−1)·p: p50 = 3000 + 0.5·1000 = 3500, p75 = 4000 + 0.75·5000 = 7750, p95 = 9000 +
    // 0.75·2000 = 10500.
    EXPECT_DOUBLE_EQ(double(aggregate["avg"]), 5000);
    EXPECT_DOUBLE_EQ(double(aggregate["p50"]), 3500);
    EXPECT_DOUBLE_EQ(double(aggregate["p75"]), 7750);
    EXPECT_DOUBLE_EQ(double(aggregate["p95"]), 10500);
    // Newest first, and only what the diagnostics page shows: no page address, no user, no time.
    simdjson::dom::array metrics = root["metrics"].get_array();
    // At least six, because other metrics' rows may share the list.
    ASSERT_GE(metrics.size(), 6u);
    std::vector<std::string> ratings;
    for (Json stored : metrics) {
      std::vector<std::string> keys;
      for (auto field : stored.get_object()) keys.emplace_back(field.key);
      // Every stored row has exactly these two keys, in this order.
      EXPECT_EQ(keys, (std::vector<std::string>{"metric_name", "metric_rating"}));
      if (std::string_view(stored["metric_name"]) == metric) {
        ratings.emplace_back(std::string_view(stored["metric_rating"]));
      }
    }
    // Newest first, this is the reverse of sending order: 11000, 9000 and 4000 poor, 3000
    // needs-improvement, then 2000 and 1000 good.
    EXPECT_EQ(ratings, (std::vector<std::string>{"poor", "poor", "poor", "needs-improvement",
                                                 "good", "good"}));
    EXPECT_EQ(history.body.find("secret"), std::string::npos);
    EXPECT_EQ(history.body.find(ana.user_id), std::string::npos);
    EXPECT_EQ(history.body.find(ben.user_id), std::string::npos);
  }
  simdjson::dom::parser limited_parser;
  // limit caps the metrics list, here at 2 rows.
  EXPECT_EQ(
      json(call("GET", "/api/analytics/vitals?days=7&limit=2", "", {{"Cookie", ana.cookie()}}),
           limited_parser)["metrics"]
          .get_array()
          .size(),
      2u);
}

// Thirty-two signed-in beacons sent at once must all be answered with 204 and all be stored under
// Ana's id.
TEST_F(Backend, SignedInBeaconsInParallelAreAllStored) {
  const Account ana = service().sign_up("parallel");
  const std::string metric = "P" + ana.user_id.substr(0, 8);
  constexpr int kBeacons = 32;
  std::vector<int> statuses(kBeacons, 0);
  std::vector<std::thread> senders;
  for (int i = 0; i < kBeacons; ++i) {
    senders.emplace_back([&, i] {
      // Each thread writes only its own slot of statuses, so the threads share no element.
      statuses[i] = call("POST", "/api/analytics/vitals",
                         R"({"name":")" + metric + R"(","value":)" + std::to_string(i) +
                             R"(,"rating":"good","id":"p","url":"/","timestamp":1})",
                         {{"Cookie", ana.cookie()}}, "text/plain;charset=UTF-8")
                        .status;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(statuses, std::vector<int>(kBeacons, 204));
  EXPECT_EQ(service().admin_sql(
                "select count(*) from public.web_vitals where metric_name = $1 and user_id = $2",
                {metric, ana.user_id})[0][0],
            std::to_string(kBeacons));
}

// The service relays a Box refresh token with its own client id and secret, then passes back the
// new tokens. Unknown, unconfigured or incomplete requests are refused with a message.
TEST_F(Backend, TokenRefreshRelaysWithTheServerSecret) {
  const Account ana = service().sign_up("relay");
  const httplib::Headers cookie{{"Cookie", ana.cookie()}};
  const Reply relayed = call("POST", "/api/vdr/token-refresh",
                             R"({"provider":"box","refresh_token":"good-refresh"})", cookie);
  ASSERT_EQ(relayed.status, 200) << relayed.body;
  EXPECT_EQ(relayed.text("access_token"), "new-access");
  EXPECT_EQ(relayed.text("refresh_token"), "rotated");
  // last_token_request holds the form body the service sent to the harness's token server, so the
  // secret must be in it.
  EXPECT_NE(service().last_token_request().find("client_secret=box-secret"), std::string::npos);
  EXPECT_NE(service().last_token_request().find("client_id=box-client"), std::string::npos);

  const struct {
    std::string body;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {R"({"provider":"box","refresh_token":"stale"})", cookie, 502},
      {R"({"provider":"dropbox","refresh_token":"any"})", cookie, 503},
      {R"({"provider":"drive","refresh_token":"any"})", cookie, 400},
      {R"({"provider":"box"})", cookie, 400},
      {R"({"provider":"box","refresh_token":"good-refresh"})", {}, 401},
  };
  for (const auto& c : cases) {
    const Reply reply = call("POST", "/api/vdr/token-refresh", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.body << ": " << reply.body;
    // Every refusal carries a non-empty error member.
    EXPECT_FALSE(reply.text("error").empty()) << c.body;
  }
  EXPECT_NE(call("POST", "/api/vdr/token-refresh", R"({"provider":"dropbox","refresh_token":"a"})",
                 cookie)
                .text("error")
                .find("not configured"),
            std::string::npos);
}

// Recovery mail goes only to known addresses and only back to the service's own pages. Its PKCE
// code works once and only with the right verifier, and without a challenge the session comes in
// the fragment.
TEST_F(Backend, RecoveryMailReachesTheOutboxAndItsLinkSignsInOnce) {
  const Account ana = service().sign_up("recover");
  const std::string page = "http://127.0.0.1:3000/auth/reset-password";
  // Asks for a reset mail and answers the path of the link in it (empty when none came).
  const auto request = [&](const std::string& email, const std::string& redirect,
                           const std::string& challenge_members) {
    // Counting outbox lines before the call tells whether this request mailed anything.
    const size_t before = service().outbox_lines().size();
    const Reply asked = call(
        "POST", "/auth/v1/recover?redirect_to=" + httplib::detail::encode_query_param(redirect),
        R"({"email":")" + email + "\"" + challenge_members + "}");
    EXPECT_EQ(asked.status, 200) << asked.body;
    const auto lines = service().outbox_lines();
    // No new line means no mail, and an empty pair is returned.
    if (lines.size() == before) return std::pair<std::string, std::string>{};
    simdjson::dom::parser parser;
    Json mail;
    EXPECT_FALSE(parser.parse(lines.back()).get(mail));
    EXPECT_EQ(std::string_view(mail["to"]), ana.email);
    const std::string link{std::string_view(mail["link"])};
    // The link is cut down to its path from /auth/v1/verify on, so call() can open it against the
    // service.
    return std::pair{link.substr(link.find("/auth/v1/verify")),
                     std::string(std::string_view(mail["redirect_to"]))};
  };
  // 40 random bytes encode to a 54-character verifier. The challenge is the base64url SHA-256 of
  // that verifier.
  const std::string verifier = base64url_encode(random_bytes(40));
  const std::string pkce = R"(,"code_challenge":")" + base64url_encode(sha256(verifier)) +
                           R"(","code_challenge_method":"s256")";
  const auto exchange = [&](const std::string& location, const std::string& code_verifier) {
    // Six is the length of "?code=", so the code is everything after it.
    const std::string code = location.substr(location.find("?code=") + 6);
    return call("POST", "/auth/v1/token?grant_type=pkce",
                R"({"auth_code":")" + code + R"(","code_verifier":")" + code_verifier + R"("})");
  };

  // An unknown address is still answered 200, but no mail is sent.
  EXPECT_TRUE(request("nobody.here@example.com", page, pkce).first.empty());
  // An invalid challenge is refused outright.
  EXPECT_EQ(call("POST", "/auth/v1/recover",
                 R"({"email":")" + ana.email +
                     R"(","code_challenge":"abc","code_challenge_method":"s256"})")
                .status,
            400);
  // A redirect to a foreign host is replaced by the service's public URL.
  EXPECT_EQ(request(ana.email, "https://evil.example/steal", pkce).second, service().public_url());

  // The page's client starts a PKCE flow: the link hands it a code for its verifier, once.
  const auto [link, redirect] = request(ana.email, page, pkce);
  EXPECT_EQ(redirect, page);
  const Reply opened = call("GET", link);
  ASSERT_EQ(opened.status, 303);
  const std::string location = opened.header("Location");
  ASSERT_TRUE(location.starts_with(page + "?code=")) << location;
  const Reply session = exchange(location, verifier);
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(call("GET", "/auth/v1/user", "",
                 {{"Authorization", "Bearer " + session.text("access_token")}})
                .text("email"),
            ana.email);
  // The code was spent by the first exchange, so a second exchange finds nothing.
  EXPECT_EQ(exchange(location, verifier).status, 404);
  // Opening a used link again redirects with an error.
  EXPECT_NE(call("GET", link).header("Location").find("error="), std::string::npos);

  const Reply other = call("GET", request(ana.email, page, pkce).first);
  // A wrong verifier is refused, and that attempt uses up the code: the right verifier then gets
  // 404.
  EXPECT_EQ(exchange(other.header("Location"), base64url_encode(random_bytes(40))).status, 403);
  EXPECT_EQ(exchange(other.header("Location"), verifier).status, 404);

  // Without a challenge the link carries the session in the address fragment.
  const Reply implicit = call("GET", request(ana.email, page, "").first);
  ASSERT_EQ(implicit.status, 303);
  const std::string fragment = implicit.header("Location");
  ASSERT_TRUE(fragment.starts_with(page + "#access_token=")) << fragment;
  // The access token runs from the first '=' to the first '&' of the fragment.
  const size_t start = fragment.find('=') + 1;
  EXPECT_EQ(
      call("GET", "/auth/v1/user", "",
           {{"Authorization", "Bearer " + fragment.substr(start, fragment.find('&') - start)}})
          .text("email"),
      ana.email);
}

// Sessions, refresh tokens and rows live in the database, so they must still work after a stop and
// a start.
TEST_F(Backend, NothingIsLostWhenTheServiceRestarts) {
  const Account ana = service().sign_up("restart", unique("restart"));
  ASSERT_EQ(create_app_profile(ana, ana.user_id, "survivor").status, 201);
  service().stop();
  service().start();
  EXPECT_EQ(sign_in(ana.email, ana.password).status, 200);
  EXPECT_EQ(call("GET", "/auth/v1/user", "", ana.bearer()).status, 200);
  EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=refresh_token",
                 R"({"refresh_token":")" + ana.refresh_token + R"("})")
                .status,
            200);
  EXPECT_EQ(column(call("GET", "/rest/v1/app_profiles?select=name", "", ana.bearer()), "name"),
            std::vector<std::string>{"survivor"});
}

// The web export is served beside the API. Folders answer with their index, a path missing its
// slash redirects with 308, and paths escaping the export answer 404.
TEST_F(Backend, ServesTheWebExportBesideTheApi) {
  const struct {
    std::string path;
    int status;
    std::string body_part;
  } cases[] = {
      {"/", 200, "landing"},
      {"/login/", 200, "sign in"},
      {"/login", 308, ""},
      {"/no/such/page/", 404, "not found"},
      {"/../secret.txt", 404, ""},
      {"/%2e%2e/secret.txt", 404, ""},
      {"/api/no-such-endpoint", 404, "\"error\""},
  };
  for (const auto& c : cases) {
    const Reply reply = call("GET", c.path);
    EXPECT_EQ(reply.status, c.status) << c.path << ": " << reply.body;
    // An empty body_part is always found, so those rows check only the status.
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << c.path << ": " << reply.body;
    EXPECT_EQ(reply.body.find("outside the export"), std::string::npos) << c.path;
  }
  EXPECT_EQ(call("GET", "/login").header("Location"), "/login/");
}

// Every database backend of the service's role is ended. Requests afterwards must reopen
// connections and not fail.
TEST_F(Backend, ConnectionsTheDatabaseClosedAreReopened) {
  const Account ana = service().sign_up("reconnect");
  ASSERT_EQ(create_app_profile(ana, ana.user_id, "kept").status, 201);
  service().admin_sql(
      "select pg_terminate_backend(pid) from pg_stat_activity where usename = 'morv_service'");
  // Ending a backend is asynchronous: wait until none of the service's is left.
  while (service().admin_sql("select count(*) from pg_stat_activity where usename = "
                             "'morv_service'")[0][0] != "0") {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Every pooled connection is gone; each of these takes one.
  for (int i = 0; i < 10; ++i) {
    const Reply listed = call("GET", "/rest/v1/app_profiles?select=name", "", ana.bearer());
    ASSERT_EQ(listed.status, 200) << i << ": " << listed.body;
    EXPECT_EQ(column(listed, "name"), std::vector<std::string>{"kept"});
  }
}

// A browser preflight from the app's origin is allowed for PATCH with the prefer header.
// Content-Range is exposed so that page scripts can read the count.
TEST_F(Backend, BrowserPreflightAndExposedHeaders) {
  const Reply preflight = call("OPTIONS", "/rest/v1/app_profiles", "",
                               {{"Origin", "http://127.0.0.1:3000"},
                                {"Access-Control-Request-Method", "PATCH"},
                                {"Access-Control-Request-Headers", "apikey,authorization,prefer"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "http://127.0.0.1:3000");
  EXPECT_NE(preflight.header("Access-Control-Allow-Methods").find("PATCH"), std::string::npos);
  EXPECT_NE(preflight.header("Access-Control-Allow-Headers").find("prefer"), std::string::npos);
  const Account ana = service().sign_up("cors");
  const Reply listed =
      call("GET", "/rest/v1/audit_sessions?select=*", "",
           with(with(ana.bearer(), "Prefer", "count=exact"), "Origin", "http://127.0.0.1:3000"));
  EXPECT_NE(listed.header("Access-Control-Expose-Headers").find("Content-Range"),
            std::string::npos);
  EXPECT_EQ(listed.header("Content-Range"), "*/0");
}

}  // namespace
}  // namespace morv::backend::testing

// Parses gtest's own command-line flags before running every registered test.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

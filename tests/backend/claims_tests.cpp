// Sign-ups, reset requests and their links against clients on many loopback addresses: each
// sign-up is a claim of its own (one that started a PKCE flow makes its account only at its
// exchange), an address keeps only its newest claims, mails to one address are limited per client
// and in all, a request that mails nothing takes the same path, everything is checked before a
// mail is counted, and the web export serves only what is inside it. Each test starts a service
// of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "backend/service.h"
#include "claims_fixture.h"

namespace morv::backend::testing {
namespace {

constexpr char kOwner[] = "127.0.0.2";
constexpr char kOther[] = "127.0.0.3";
constexpr char kThird[] = "127.0.0.4";
constexpr char kFourth[] = "127.0.0.5";
constexpr char kFifth[] = "127.0.0.6";

class Claims : public ClaimsTest {};

TEST_F(Claims, EachSignUpConfirmsOnlyWhatItSentAndHoldsNoUsernameUntilThen) {
  start({"MORV_BACKEND_EMAIL_LIMIT=off"});
  const std::string owner = address("owner");
  const std::string owner_name = name("owner");
  const std::string other_name = name("other");
  ASSERT_EQ(sign_up(kOwner, owner, "owner-pass-1", metadata(owner_name, "The Owner")).status, 200);
  // Later sign-ups of the same address: the page's resend (the password again, no chosen
  // username), and someone else's claim with a password and names of their own.
  ASSERT_EQ(sign_up(kOwner, owner, "owner-pass-1", metadata("owner")).status, 200);
  ASSERT_EQ(sign_up(kOther, owner, "other-pass-1", metadata(other_name, "Someone Else")).status,
            200);
  const auto links = links_to(owner);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_NE(mails_to(owner)[0].find("If you did not sign up, ignore this e-mail"),
            std::string::npos);

  // An unconfirmed claim holds no username: a real person can still take it.
  const std::string real = address("real");
  ASSERT_EQ(sign_up(kThird, real, "real-pass-1", metadata(other_name)).status, 200);
  ASSERT_EQ(user_of(open(links_to(real)[0])).status, 200);
  EXPECT_EQ(profile_username(real), other_name);

  // The first link still confirms the owner's own sign-up; opening it ends every other claim.
  const std::string location = open(links[0]);
  const Reply confirmed = user_of(location);
  ASSERT_EQ(confirmed.status, 200) << location;
  simdjson::dom::parser parser;
  Json user;
  ASSERT_FALSE(parser.parse(confirmed.body).get(user));
  std::string_view full_name;
  EXPECT_FALSE(user["user_metadata"]["full_name"].get(full_name));
  EXPECT_EQ(full_name, "The Owner");
  EXPECT_EQ(profile_username(owner), owner_name);
  EXPECT_EQ(sign_in_from(kHere, owner, "owner-pass-1").status, 200);
  EXPECT_EQ(sign_in_from(kHere, owner, "other-pass-1").text("code"), "invalid_credentials");
  for (const size_t ended : {1u, 2u}) {
    EXPECT_NE(open(links[ended]).find("error_code=otp_expired"), std::string::npos) << ended;
  }

  // The resend's own link confirms the claim it resent, with the username chosen at first, also
  // when someone else's claim came in between; until then the owner is told to confirm.
  const std::string second = address("resend");
  const std::string chosen = name("chosen");
  ASSERT_EQ(sign_up(kOwner, second, "second-pass-1", metadata(chosen)).status, 200);
  ASSERT_EQ(sign_up(kOther, second, "between-pass-1", metadata(name("between"))).status, 200);
  ASSERT_EQ(sign_up(kOwner, second, "second-pass-1", metadata("resend")).status, 200);
  ASSERT_EQ(links_to(second).size(), 3u);
  EXPECT_EQ(sign_in_from(kOwner, second, "second-pass-1").text("code"), "email_not_confirmed");
  ASSERT_EQ(user_of(open(links_to(second)[2])).status, 200);
  EXPECT_EQ(profile_username(second), chosen);
}

TEST_F(Claims, AUsernameTakenBeforeConfirmationRefusesTheLinkAndLosesNothing) {
  start({"MORV_BACKEND_EMAIL_LIMIT=off"});
  const std::string wanted = name("wanted");
  const std::string slow = address("slow");
  const std::string fast = address("fast");
  ASSERT_EQ(sign_up(kOwner, slow, "slow-pass-1", metadata(wanted)).status, 200);
  ASSERT_EQ(sign_up(kOther, fast, "fast-pass-1", metadata(wanted)).status, 200);
  ASSERT_EQ(user_of(open(links_to(fast)[0])).status, 200);

  const std::string refused = open(links_to(slow)[0]);
  EXPECT_NE(refused.find("error_code=username_taken"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Username+is+already+taken"), std::string::npos) << refused;
  EXPECT_EQ(profile_username(slow), "(no account)");
  EXPECT_EQ(sign_in_from(kHere, slow, "slow-pass-1").text("code"), "email_not_confirmed");

  // Once the name is free again the same link makes the account with it.
  service().admin_sql(
      "update public.profiles set username = null where id = "
      "(select id from auth.users where email = $1)",
      {fast});
  ASSERT_EQ(user_of(open(links_to(slow)[0])).status, 200);
  EXPECT_EQ(profile_username(slow), wanted);

  // Signed up again with the same password once the name has gone, a claim asks for the name
  // the new sign-up sends.
  const std::string late = address("late");
  const std::string taker = address("taker");
  const std::string first = name("first");
  const std::string second = name("second");
  ASSERT_EQ(sign_up(kOwner, late, "late-pass-1", metadata(first)).status, 200);
  ASSERT_EQ(sign_up(kOther, taker, "taker-pass-1", metadata(first)).status, 200);
  ASSERT_EQ(user_of(open(links_to(taker)[0])).status, 200);
  ASSERT_EQ(sign_up(kOwner, late, "late-pass-1", metadata(second)).status, 200);
  ASSERT_EQ(user_of(open(links_to(late)[1])).status, 200);
  EXPECT_EQ(profile_username(late), second);
}

TEST_F(Claims, RequestsFromOtherClientsNeitherBlockNorReplaceTheOwnersReset) {
  start({"MORV_BACKEND_EMAIL_LIMIT=1/60"});
  const std::string owner = address("owner");
  ASSERT_EQ(sign_up(kThird, owner, "owner-pass-1").status, 200);
  ASSERT_EQ(user_of(open(links_to(owner)[0])).status, 200);

  // Someone keeps signing the confirmed address up from another client: that spends only that
  // client's allowance, and the owner is mailed a notice whose link resets the password.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(sign_up(kOther, owner, "other-pass-1").status, attempt == 0 ? 200 : 429) << attempt;
  }
  ASSERT_EQ(links_to(owner).size(), 2u);
  EXPECT_NE(links_to(owner)[1].find("type=recovery"), std::string::npos);
  ASSERT_EQ(recover(kOwner, owner).status, 200);
  ASSERT_EQ(links_to(owner).size(), 3u);
  const std::string owners_link = links_to(owner)[2];

  // Another client's reset request mails a link of its own beside the owner's.
  ASSERT_EQ(recover(kFourth, owner).status, 200);
  ASSERT_EQ(links_to(owner).size(), 4u);
  EXPECT_EQ(recover(kFourth, owner).status, 429);
  const std::string location = open(owners_link);
  ASSERT_EQ(user_of(location).status, 200) << location;
  for (const size_t spent : {1u, 3u}) {
    EXPECT_NE(open(links_to(owner)[spent]).find("error_code=otp_expired"), std::string::npos);
  }

  // From one client the answers are alike whether or not the address has an account.
  const std::string nobody = address("nobody");
  for (const std::string& email : {owner, nobody}) {
    SCOPED_TRACE(email);
    EXPECT_EQ(sign_up(kFifth, email, "probe-pass-1").status, 200);
    const Reply again = sign_up(kFifth, email, "probe-pass-1");
    EXPECT_EQ(again.status, 429);
    EXPECT_EQ(again.text("code"), "over_email_send_rate_limit");
  }
}

TEST_F(Claims, AResetForAnAddressWithoutAnAccountWritesAndCommitsAsOneWithAnAccount) {
  start({"MORV_BACKEND_EMAIL_LIMIT=off"});
  const std::string owner = address("owner");
  ASSERT_EQ(sign_up(kOwner, owner, "owner-pass-1").status, 200);
  ASSERT_EQ(user_of(open(links_to(owner)[0])).status, 200);
  const auto counters = [&] {
    return service().admin_sql(
        "select requests::text, mailed::text from auth.mail_requests where kind = 'recovery'")[0];
  };
  const auto lines = [&] { return service().outbox_lines().size(); };
  const struct {
    std::string email;
    int mailed;
  } cases[] = {{owner, 1}, {address("nobody"), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    const auto before = counters();
    const size_t mails = lines();
    const Reply asked = recover(kOwner, c.email);
    EXPECT_EQ(asked.status, 200);
    EXPECT_EQ(asked.body, "{}");
    const auto after = counters();
    EXPECT_EQ(std::stoll(after[0]) - std::stoll(before[0]), 1);
    EXPECT_EQ(std::stoll(after[1]) - std::stoll(before[1]), c.mailed);
    EXPECT_EQ(lines() - mails, static_cast<size_t>(c.mailed));
  }
}

TEST_F(Claims, EverythingIsCheckedBeforeAMailIsCounted) {
  start({"MORV_BACKEND_EMAIL_LIMIT=1/60"});
  const std::string taken = name("taken");
  const std::string holder = address("holder");
  ASSERT_EQ(sign_up(kOther, holder, "holder-pass-1", metadata(taken)).status, 200);
  ASSERT_EQ(user_of(open(links_to(holder)[0])).status, 200);

  const std::string email = address("careful");
  const struct {
    const char* what;
    std::string password;
    std::string data;
    std::string query;
    int status;
  } refused[] = {
      {"a username an account has", "careful-pass-1", metadata(taken), "", 422},
      {"a short password", "short", metadata(name("free")), "", 422},
      {"a line break in redirect_to", "careful-pass-1", metadata(name("free")),
       "?redirect_to=" + httplib::detail::encode_query_param("http://127.0.0.1:3000/\r\nX: y"),
       400},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(sign_up(kOwner, email, r.password, r.data, r.query).status, r.status);
  }
  EXPECT_TRUE(links_to(email).empty());
  const Reply accepted = sign_up(kOwner, email, "careful-pass-1", metadata(name("free")));
  EXPECT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(links_to(email).size(), 1u);
}

TEST_F(Claims, ARedirectWithALineBreakIsRefusedBeforeAnyLinkIsMade) {
  start({"MORV_BACKEND_EMAIL_LIMIT=1/60"});
  const std::string owner = address("owner");
  ASSERT_EQ(sign_up(kOther, owner, "owner-pass-1").status, 200);
  ASSERT_EQ(user_of(open(links_to(owner)[0])).status, 200);
  for (const std::string bad : {"http://127.0.0.1:3000/reset\r\nSet-Cookie: a=b",
                                "http://127.0.0.1:3000/reset\nx", "http://127.0.0.1:3000/\r"}) {
    const Reply refused =
        recover(kOwner, owner, "?redirect_to=" + httplib::detail::encode_query_param(bad));
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.text("code"), "validation_failed");
  }
  ASSERT_EQ(links_to(owner).size(), 1u);
  const std::string page = "http://127.0.0.1:3000/auth/reset-password";
  ASSERT_EQ(
      recover(kOwner, owner, "?redirect_to=" + httplib::detail::encode_query_param(page)).status,
      200);
  ASSERT_EQ(links_to(owner).size(), 2u);
  EXPECT_TRUE(open(links_to(owner)[1]).starts_with(page + "#access_token="));
}

// Other clients' requests for an address must not leave its owner with only their links: each
// of those confirms a password the others chose, and none resets for the owner.
TEST_F(Claims, OtherClientsMailsNeverCrowdOutTheOwnersOwnSignUpOrReset) {
  start({"MORV_BACKEND_EMAIL_LIMIT=1/60"});
  const std::string fresh = address("fresh");
  const std::string confirmed = address("confirmed");
  // Made a while ago, from elsewhere: the owner's client has spent nothing of its allowance.
  ASSERT_EQ(sign_up("127.0.0.7", confirmed, "owner-pass-1").status, 200);
  ASSERT_EQ(user_of(open(links_to(confirmed)[0])).status, 200);
  for (const char* source : {kOther, kThird, kFourth}) {
    ASSERT_EQ(sign_up(source, fresh, std::string("pass-of-") + source).status, 200);
    ASSERT_EQ(recover(source, confirmed).status, 200);
  }
  const size_t fresh_mails = links_to(fresh).size();
  const size_t confirmed_mails = links_to(confirmed).size();

  // The owner's own sign-up gets its link, and that link confirms the owner's password.
  ASSERT_EQ(sign_up(kFifth, fresh, "owner-pass-2").status, 200);
  ASSERT_EQ(links_to(fresh).size(), fresh_mails + 1);
  ASSERT_EQ(user_of(open(links_to(fresh).back())).status, 200);
  EXPECT_EQ(sign_in_from(kHere, fresh, "owner-pass-2").status, 200);

  // The owner's reset from their own client is mailed.
  ASSERT_EQ(recover(kOwner, confirmed).status, 200);
  EXPECT_EQ(links_to(confirmed).size(), confirmed_mails + 1);
}

// Someone who signs an address up and then signs in with that password learns nothing about
// whether the address already has an account.
TEST_F(Claims, SignInAfterOwnSignUpTellsNothingAboutAnAccount) {
  start({"MORV_BACKEND_EMAIL_LIMIT=off"});
  const std::string taken = address("taken");
  ASSERT_EQ(sign_up(kOwner, taken, "owner-pass-1").status, 200);
  ASSERT_EQ(user_of(open(links_to(taken)[0])).status, 200);
  const std::string nobody = address("nobody");
  std::vector<std::string> answers;
  for (const std::string& email : {taken, nobody}) {
    ASSERT_EQ(sign_up(kOther, email, "probe-pass-1").status, 200);
    answers.push_back(sign_in_from(kHere, email, "probe-pass-1").text("code"));
  }
  EXPECT_EQ(answers[0], answers[1]);
}

// A sign-up and reset flood for one address from a couple of hundred clients: the mailbox gets a
// few mails, every answer is alike whether or not the address has an account, and each mail
// that reaches an owner carries a link that signs the owner in.
TEST_F(Claims, OneMailboxGetsAFewMailsWhateverTheNumberOfClients) {
  start({"MORV_BACKEND_MAILBOX_LIMIT=5/600", "MORV_BACKEND_EMAIL_LIMIT=1/60"});
  const std::string owner = address("owner");
  const std::string nobody = address("nobody");
  ASSERT_EQ(sign_up(kOwner, owner, "owner-pass-1").status, 200);
  ASSERT_EQ(user_of(open(links_to(owner)[0])).status, 200);
  // Someone else's sign-up for the address with an account: its owner gets a reset link.
  ASSERT_EQ(sign_up(kOther, owner, "other-pass-1").status, 200);
  ASSERT_EQ(links_to(owner).size(), 2u);
  EXPECT_NE(mails_to(owner)[1].find("already has an account"), std::string::npos);

  constexpr int kClients = 200;
  constexpr int kThreads = 8;
  std::atomic<int> alike{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < kClients; i += kThreads) {
        const std::string source =
            "127.1." + std::to_string(i / 100) + "." + std::to_string(i % 100 + 1);
        for (const std::string& email : {owner, nobody}) {
          const Reply reply = recover(source, email);
          if (reply.status == 200 && reply.body == "{}") ++alike;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(alike.load(), 2 * kClients);
  const auto links = links_to(owner);
  ASSERT_EQ(links.size(), 5u);
  EXPECT_TRUE(links_to(nobody).empty());

  // Sign-ups for a new address from many clients fill its mailbox the same way.
  const std::string fresh = address("fresh");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(
        sign_up("127.2.0." + std::to_string(i + 1), fresh, "pass-of-" + std::to_string(i)).status,
        200);
  }
  EXPECT_EQ(links_to(fresh).size(), 5u);

  // The owner's own request now mails nothing, yet every link in the mailbox resets for the
  // owner; the first one used spends the others.
  ASSERT_EQ(recover(kThird, owner).status, 200);
  EXPECT_EQ(links_to(owner).size(), 5u);
  const Reply session = user_of(open(links.back()));
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(session.text("email"), owner);
  EXPECT_NE(open(links[1]).find("error_code=otp_expired"), std::string::npos);

  // Both mailboxes are spent alike: a sign-up and a sign-in with its password answer alike.
  std::vector<std::string> answers;
  for (const std::string& email : {owner, nobody}) {
    EXPECT_EQ(sign_up(kFourth, email, "probe-pass-1").status, 200);
    answers.push_back(sign_in_from(kFourth, email, "probe-pass-1").text("code"));
  }
  EXPECT_EQ(answers[0], answers[1]);
}

// A victim signs up as the page does, someone else signs the same address up with a password of
// its own, and the victim opens the newer mail first where it signed up: that makes nothing until
// its browser exchanges the code there with the verifier it kept, which makes its own account.
TEST_F(Claims, AClaimMakesItsAccountOnlyForTheVerifierOfItsOwnFlow) {
  start({"MORV_BACKEND_EMAIL_LIMIT=off"});
  const std::string email = address("victim");
  const std::string victim_name = name("victim");
  const std::string attacker_name = name("attacker");
  const std::string victim_verifier = base64url_encode(random_bytes(32));
  const std::string attacker_verifier = base64url_encode(random_bytes(32));
  ASSERT_EQ(sign_up_pkce(kOwner, email, "victim-pass-1", victim_name, victim_verifier).status, 200);
  ASSERT_EQ(sign_up_pkce(kOther, email, "attacker-pass-1", attacker_name, attacker_verifier).status,
            200);
  const auto mails = mails_to(email);
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].find(victim_name), std::string::npos);
  EXPECT_NE(mails[1].find(attacker_name), std::string::npos);
  EXPECT_NE(mails[1].find(" UTC"), std::string::npos);
  const auto links = links_to(email);

  const std::string foreign = open(links[1], kOwner);
  ASSERT_NE(foreign.find("code="), std::string::npos) << foreign;
  EXPECT_EQ(profile_username(email), "(no account)");
  EXPECT_EQ(sign_in_from(kOther, email, "attacker-pass-1").text("code"), "email_not_confirmed");
  // From where it was opened, a verifier of no claim of the address spends the code for nothing.
  const std::string stray = open(links[1], kOwner);
  EXPECT_EQ(exchange(kOwner, stray, base64url_encode(random_bytes(32))).text("code"),
            "bad_code_verifier");
  EXPECT_EQ(profile_username(email), "(no account)");
  const std::string attackers = open(links[1]);

  const Reply made = exchange(kOwner, foreign, victim_verifier);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(user_of("#access_token=" + made.text("access_token")).text("email"), email);
  EXPECT_EQ(profile_username(email), victim_name);
  EXPECT_EQ(sign_in_from(kOther, email, "attacker-pass-1").text("code"), "invalid_credentials");
  EXPECT_EQ(sign_in_from(kOwner, email, "victim-pass-1").status, 200);
  // Every claim ended with the account: neither link opens, nor does a code handed out before.
  EXPECT_EQ(exchange(kOther, attackers, attacker_verifier).text("code"), "flow_state_not_found");
  for (const auto& link : links) {
    EXPECT_NE(open(link).find("error_code=otp_expired"), std::string::npos) << link;
  }
}

// Nobody can tell who opens a plain link, so while addresses are confirmed by mail a sign-up
// without a PKCE flow is refused before it spends anything: sign-ups from many clients neither
// claim the address nor use up its mailbox, and the owner's own sign-up is mailed.
TEST_F(Claims, ASignUpWithoutAPkceFlowIsRefusedAndSpendsNothing) {
  start({"MORV_BACKEND_MAILBOX_LIMIT=5/600", "MORV_BACKEND_EMAIL_LIMIT=off"});
  const std::string email = address("victim");
  const std::string victim_name = name("victim");
  const std::string victim_verifier = base64url_encode(random_bytes(32));
  const auto requests = [&] {
    return service().admin_sql(
        "select requests::text from auth.mail_requests where kind = 'signup'");
  };
  const auto before = requests();
  const struct {
    const char* what;
    std::string challenge;
  } plain[] = {
      {"no challenge", ""},
      {"a method without a challenge", R"(,"code_challenge_method":"s256")"},
      {"a null challenge", R"(,"code_challenge":null)"},
  };
  for (int client = 0; client < 6; ++client) {
    const auto& sent = plain[client % 3];
    SCOPED_TRACE(sent.what);
    const Reply refused = sign_up("127.4.0." + std::to_string(client + 1), email, "attacker-pass-1",
                                  metadata(victim_name), "", sent.challenge);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.text("code"), "validation_failed");
    EXPECT_EQ(refused.text("msg"),
              "A PKCE code challenge is required while e-mail confirmation is on");
  }
  EXPECT_TRUE(mails_to(email).empty());
  EXPECT_EQ(requests(), before);
  EXPECT_EQ(service().admin_sql("select count(*) from auth.signup_claims where email = $1",
                                {email})[0][0],
            "0");

  ASSERT_EQ(sign_up_pkce(kOwner, email, "victim-pass-1", victim_name, victim_verifier).status, 200);
  // The page's resend sends the password again: without a flow it is refused too.
  EXPECT_EQ(sign_up(kOwner, email, "victim-pass-1", "{}", "", "").status, 400);
  ASSERT_EQ(links_to(email).size(), 1u);
  const Reply made = exchange(kOwner, open(links_to(email)[0]), victim_verifier);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(profile_username(email), victim_name);
  EXPECT_EQ(sign_in_from(kOther, email, "attacker-pass-1").text("code"), "invalid_credentials");
  EXPECT_EQ(sign_in_from(kOwner, email, "victim-pass-1").status, 200);
}

TEST_F(Claims, AnAddressKeepsItsNewestClaimsOnlyEachWithSmallMetadata) {
  start({"MORV_BACKEND_EMAIL_LIMIT=off"});
  const std::string email = address("many");
  const Reply large = sign_up(kOwner, email, "many-pass-1",
                              R"({"username":"many","about":")" + std::string(1100, 'x') + R"("})");
  EXPECT_EQ(large.status, 400) << large.body;
  EXPECT_EQ(large.text("code"), "validation_failed");
  EXPECT_TRUE(links_to(email).empty());
  constexpr int kSignUps = 12;
  for (int i = 0; i < kSignUps; ++i) {
    ASSERT_EQ(sign_up("127.3.0." + std::to_string(i + 1), email, "pass-" + std::to_string(i) + "-x")
                  .status,
              200);
  }
  EXPECT_EQ(service().admin_sql("select count(*) from auth.signup_claims where email = $1",
                                {email})[0][0],
            "10");
  const auto links = links_to(email);
  ASSERT_EQ(links.size(), static_cast<size_t>(kSignUps));
  EXPECT_NE(open(links[1]).find("error_code=otp_expired"), std::string::npos);
  ASSERT_EQ(user_of(open(links[2])).status, 200);
  EXPECT_EQ(sign_in_from(kHere, email, "pass-2-x").status, 200);
}

TEST_F(Claims, TheWebExportServesOnlyRegularFilesInsideIt) {
  start({});
  namespace fs = std::filesystem;
  const fs::path root = service().web_root();
  const fs::path outside = root.parent_path() / "outside";
  fs::create_directories(outside);
  // Files past 256 KiB are sent from the file, on a path of their own.
  const std::string large(300'000, 'x');
  std::ofstream(outside / "index.html") << "outside the export" << large;
  std::ofstream(root / "page.html") << "inside the export";
  std::ofstream(root / "large.js") << "inside the export" << large;
  fs::create_directories(root / "docs");
  fs::create_symlink(root.parent_path() / "secret.txt", root / "leak.txt");
  fs::create_directory_symlink(outside, root / "elsewhere");
  fs::create_symlink(root / "page.html", root / "alias.html");
  fs::create_symlink(root / "large.js", root / "large-alias.js");
  fs::create_directory_symlink(root / "docs", root / "docs-alias");
  std::ofstream(root / "docs" / "index.html") << "docs inside";

  const struct {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/leak.txt", 404, "not found"},
      {"/elsewhere/", 404, "not found"},
      {"/elsewhere/index.html", 404, "not found"},
      {"/alias.html", 200, "inside the export"},
      {"/docs-alias/", 200, "docs inside"},
      {"/page.html", 200, "inside the export"},
      {"/large-alias.js", 200, "inside the export"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply reply = service().call("GET", c.path);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.body.find(c.body), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("outside the export"), std::string::npos);
  }
}

}  // namespace
}  // namespace morv::backend::testing

// The codes that sign-up links hand out, against clients on many loopback addresses: a code that
// leaks makes nobody else's account and stays good for its own flow, another claim's verifier
// counts only where the link was opened and that claim was made, a spent mailbox still lets the
// owner's own sign-up end with its account, and a redirect that carries what the pages read off
// the landing address is refused. Each test starts a service of its own.
#include <gtest/gtest.h>

#include <thread>

#include "backend/service.h"
#include "claims_fixture.h"

namespace morv::backend::testing {
namespace {

constexpr char kVictim[] = "127.5.0.2";
constexpr char kAttacker[] = "127.5.0.3";
constexpr char kThird[] = "127.5.0.4";
constexpr char kFourth[] = "127.5.0.5";
constexpr char kPhone[] = "127.5.0.6";

std::string redirect_query(const std::string& redirect) {
  return "?redirect_to=" + httplib::detail::encode_query_param(redirect);
}

class ClaimCodes : public ClaimsTest {};

// The victim signs up, so does the attacker with a flow of its own, and the victim opens its own
// link; its landing address, code and all, leaks before the victim's page exchanges the code.
TEST_F(ClaimCodes, ALeakedCodeMakesNobodyElsesAccountAndStaysGoodForItsOwnFlow) {
  // Three refusals per client in ten minutes: guesses at a code that stays good are bounded.
  start({"MORV_BACKEND_EMAIL_LIMIT=off", "MORV_BACKEND_VERIFY_LIMIT=3/600"});
  const std::string email = address("victim");
  const std::string victim_name = name("victim");
  const std::string victim_verifier = verifier();
  const std::string attacker_verifier = verifier();
  ASSERT_EQ(sign_up_pkce(kVictim, email, "victim-pass-1", victim_name, victim_verifier).status,
            200);
  ASSERT_EQ(
      sign_up_pkce(kAttacker, email, "attacker-pass-1", name("attacker"), attacker_verifier).status,
      200);
  const auto links = links_to(email);
  ASSERT_EQ(links.size(), 2u);
  const std::string leaked = code_of(open(links[0], kVictim));
  ASSERT_FALSE(leaked.empty());

  const struct {
    const char* what;
    const char* source;
    std::string verifier;
  } refused[] = {
      {"the attacker's own flow, from its own address", kAttacker, attacker_verifier},
      {"the attacker's own flow, from another address", kThird, attacker_verifier},
      {"a made-up verifier", kAttacker, verifier()},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    const Reply reply = exchange_code(r.source, leaked, r.verifier);
    EXPECT_EQ(reply.status, 403) << reply.body;
    EXPECT_EQ(reply.text("code"), "bad_code_verifier");
  }
  // The code stays good, so each refusal counts against its client.
  EXPECT_EQ(exchange_code(kAttacker, leaked, verifier()).status, 403);
  EXPECT_EQ(exchange_code(kAttacker, leaked, attacker_verifier).status, 429);
  EXPECT_EQ(profile_username(email), "(no account)");
  EXPECT_EQ(sign_in_from(kAttacker, email, "attacker-pass-1").text("code"), "email_not_confirmed");

  // The victim's page and the attacker at once: the victim gets its account either way.
  Reply attackers;
  std::thread attacker([&] { attackers = exchange_code(kFourth, leaked, attacker_verifier); });
  const Reply victims = exchange_code(kVictim, leaked, victim_verifier);
  attacker.join();
  ASSERT_EQ(victims.status, 200) << victims.body;
  EXPECT_TRUE(attackers.status == 403 || attackers.status == 404) << attackers.body;
  EXPECT_EQ(profile_username(email), victim_name);
  EXPECT_EQ(sign_in_from(kVictim, email, "victim-pass-1").status, 200);
  EXPECT_EQ(sign_in_from(kAttacker, email, "attacker-pass-1").text("code"), "invalid_credentials");
  EXPECT_NE(open(links[1], kPhone).find("error_code=otp_expired"), std::string::npos);
  EXPECT_EQ(exchange_code(kVictim, leaked, victim_verifier).text("code"), "flow_state_not_found");
}

// The victim opens the attacker's mail. Its own verifier counts for that code only at an exchange
// from the address that opened the link, and only for a claim made from there: a victim whose
// mail is read elsewhere must open its own mail there.
TEST_F(ClaimCodes, AnotherClaimsCodeCountsOnlyWhereTheLinkWasOpenedAndTheClaimMade) {
  start({"MORV_BACKEND_EMAIL_LIMIT=off"});
  const std::string email = address("victim");
  const std::string victim_name = name("victim");
  const std::string victim_verifier = verifier();
  ASSERT_EQ(sign_up_pkce(kVictim, email, "victim-pass-1", victim_name, victim_verifier).status,
            200);
  ASSERT_EQ(sign_up_pkce(kAttacker, email, "attacker-pass-1", name("attacker"), verifier()).status,
            200);
  ASSERT_EQ(links_to(email).size(), 2u);
  const std::string attackers_link = links_to(email)[1];

  const struct {
    const char* what;
    const char* opener;
    const char* exchanger;
  } refused[] = {
      {"opened elsewhere, exchanged where the victim signed up", kPhone, kVictim},
      {"opened and exchanged elsewhere", kPhone, kPhone},
      {"opened where the victim signed up, exchanged elsewhere", kVictim, kPhone},
  };
  std::string left_good;
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    const std::string code = code_of(open(attackers_link, r.opener));
    const Reply reply = exchange_code(r.exchanger, code, victim_verifier);
    EXPECT_EQ(reply.status, 403) << reply.body;
    EXPECT_EQ(reply.text("code"), "bad_code_verifier");
    left_good = code;
  }
  EXPECT_EQ(profile_username(email), "(no account)");

  // At the opener's address a refusal spends the code, as the browser's attempt spent its
  // verifier; the last code above was refused elsewhere and is still good there.
  const std::string spent = code_of(open(attackers_link, kVictim));
  EXPECT_EQ(exchange_code(kVictim, spent, verifier()).status, 403);
  EXPECT_EQ(exchange_code(kVictim, spent, victim_verifier).text("code"), "flow_state_not_found");
  const Reply made = exchange_code(kVictim, left_good, victim_verifier);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(profile_username(email), victim_name);
  EXPECT_EQ(sign_in_from(kVictim, email, "victim-pass-1").status, 200);
  EXPECT_EQ(sign_in_from(kAttacker, email, "attacker-pass-1").text("code"), "invalid_credentials");
}

// Five sign-ups from other addresses spend the address's mails, and they go on signing it up: the
// owner's own sign-up is still stored, mailed to nobody, and no later sign-up of theirs pushes it
// or the newest mail out, so the owner opening that mail where it signed up gets its account.
TEST_F(ClaimCodes, PastASpentMailboxTheOwnersSignUpStillEndsWithItsAccount) {
  start({"MORV_BACKEND_MAILBOX_LIMIT=5/600", "MORV_BACKEND_EMAIL_LIMIT=off"});
  const std::string email = address("owner");
  const std::string owner_name = name("owner");
  const std::string owner_verifier = verifier();
  const std::string attacker_verifier = verifier();
  const auto attacker = [](int i) { return "127.6.0." + std::to_string(i % 5 + 1); };
  const auto attack = [&](int i) {
    return sign_up_pkce(attacker(i), email, "attacker-pass-1", name("attacker"), attacker_verifier);
  };
  const Reply first = attack(0);
  ASSERT_EQ(first.status, 200);
  for (int i = 1; i < 5; ++i) ASSERT_EQ(attack(i).status, 200);
  ASSERT_EQ(links_to(email).size(), 5u);

  const Reply owners = sign_up_pkce(kVictim, email, "owner-pass-1", owner_name, owner_verifier);
  ASSERT_EQ(owners.status, 200) << owners.body;
  EXPECT_EQ(owners.text("id"), first.text("id"));
  EXPECT_EQ(links_to(email).size(), 5u);
  EXPECT_EQ(sign_in_from(kVictim, email, "owner-pass-1").text("code"), "email_not_confirmed");
  // Three more from each of the five: each pushes out only claims of its own client.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(attack(i).status, 200) << i;
  EXPECT_EQ(links_to(email).size(), 5u);
  EXPECT_EQ(service().admin_sql("select count(*) from auth.signup_claims where email = $1",
                                {email})[0][0],
            "10");

  const std::string location = open(links_to(email).back(), kVictim);
  const Reply made = exchange_code(kVictim, code_of(location), owner_verifier);
  ASSERT_EQ(made.status, 200) << location << " " << made.body;
  EXPECT_EQ(profile_username(email), owner_name);
  EXPECT_EQ(sign_in_from(kVictim, email, "owner-pass-1").status, 200);
  EXPECT_EQ(sign_in_from(kAttacker, email, "attacker-pass-1").text("code"), "invalid_credentials");
}

// A redirect carrying a code, token, error or session of its own would have the reader's page
// exchange someone else's code with its verifier, or take someone else's session.
TEST_F(ClaimCodes, ARedirectCarryingWhatThePagesReadOffTheLandingIsRefusedBeforeAnythingIsSpent) {
  start({"MORV_BACKEND_EMAIL_LIMIT=1/60"});
  const std::string page = "http://127.0.0.1:3000/welcome";
  const std::string holder = address("holder");
  const std::string holder_verifier = verifier();
  ASSERT_EQ(sign_up_pkce(kThird, holder, "holder-pass-1", name("holder"), holder_verifier).status,
            200);
  ASSERT_EQ(
      exchange_code(kThird, code_of(open(links_to(holder)[0], kThird)), holder_verifier).status,
      200);

  const std::string email = address("landing");
  for (const std::string& bad :
       {page + "?code=planted", page + "?next=%2Fapp&token=planted", page + "?%63ode=planted",
        page + "?error=access_denied", page + "#error_description=planted",
        page + "#access_token=a&refresh_token=b&expires_in=3600&token_type=bearer"}) {
    SCOPED_TRACE(bad);
    for (const Reply& refused : {sign_up_pkce(kVictim, email, "landing-pass-1", name("landing"),
                                              verifier(), redirect_query(bad)),
                                 recover(kVictim, holder, redirect_query(bad))}) {
      EXPECT_EQ(refused.status, 400) << refused.body;
      EXPECT_EQ(refused.text("code"), "validation_failed");
      EXPECT_NE(refused.text("msg").find("redirect_to"), std::string::npos);
    }
  }
  EXPECT_TRUE(links_to(email).empty());
  ASSERT_EQ(links_to(holder).size(), 1u);

  // Nothing was spent: with a redirect of the page's own each is mailed, and its link lands there
  // with its own code, or session, alone.
  const std::string fine = page + "?next=audits";
  const std::string landing_verifier = verifier();
  ASSERT_EQ(sign_up_pkce(kVictim, email, "landing-pass-1", name("landing"), landing_verifier,
                         redirect_query(fine))
                .status,
            200);
  ASSERT_EQ(recover(kVictim, holder, redirect_query(fine)).status, 200);
  ASSERT_EQ(links_to(email).size(), 1u);
  ASSERT_EQ(links_to(holder).size(), 2u);
  const std::string confirming = open(links_to(email)[0], kVictim);
  EXPECT_TRUE(confirming.starts_with(fine + "&code=")) << confirming;
  const std::string resetting = open(links_to(holder)[1], kVictim);
  EXPECT_TRUE(resetting.starts_with(fine + "#access_token=")) << resetting;

  // A redirect stored before these were refused leads to the site instead.
  service().admin_sql("update auth.signup_claims set redirect_to = $2 where email = $1",
                      {email, page + "?code=planted"});
  const std::string planted = open(links_to(email)[0], kVictim);
  EXPECT_TRUE(planted.starts_with(service().public_url() + "?code=")) << planted;
  EXPECT_EQ(planted.find("planted"), std::string::npos);
}

}  // namespace
}  // namespace morv::backend::testing

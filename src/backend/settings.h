// Service settings, read from MORV_BACKEND_* environment variables and, under them, from the
// KEY=VALUE file that MORV_BACKEND_CONFIG names. Nothing secret has a default.
//
//   MORV_BACKEND_DATABASE_URL        libpq connection string (required)
//   MORV_BACKEND_JWT_SECRET          HS256 signing secret, 32 characters or more (required)
//   MORV_BACKEND_ANON_KEY            the public client key the pages send (required)
//   MORV_BACKEND_HOST, _PORT         listening address (127.0.0.1, 54321); with "::" the
//                                    per-client bounds key each IPv6 address apart
//   MORV_BACKEND_JWT_EXPIRY          access-token lifetime in seconds (3600)
//   MORV_BACKEND_PUBLIC_URL          this service's address in e-mail links (http://host:port)
//   MORV_BACKEND_REDIRECT_ORIGINS    comma-separated origins e-mail links may lead to
//   MORV_BACKEND_ALLOWED_ORIGINS     comma-separated page origins that may call the API from a
//                                    browser (the app scheme's origin and the public URL's)
//   MORV_BACKEND_OUTBOX              file the e-mails are appended to (morv-outbox.jsonl)
//   MORV_BACKEND_SITE_URL            where an e-mail link leads when its request named no allowed
//                                    address (the public URL)
//   MORV_BACKEND_EMAIL_CONFIRMATION  "off" signs a new account in at once; otherwise sign-up
//                                    must start a PKCE flow, mails a confirmation link and
//                                    starts no session; the account is made when a code from a
//                                    link is exchanged with the flow's verifier (on)
//   MORV_BACKEND_SIGN_IN_LIMIT       per client: sign-ins and sign-ups (30/300)
//   MORV_BACKEND_ACCOUNT_SIGN_IN_LIMIT  per account: wrong passwords (10/300); once spent,
//                                    each client that signed in to the account or renewed its
//                                    session in the last 30 days (up to 4, kept in the database
//                                    across restarts) has as many of its own, others wait
//   MORV_BACKEND_RECOVER_LIMIT       per client: password-reset requests (30/300)
//   MORV_BACKEND_VERIFY_LIMIT        per client: made-up or spent e-mail links and codes
//                                    (30/300); per link: openings of a live one, as many
//   MORV_BACKEND_EMAIL_LIMIT         per address and client: sign-up and reset requests,
//                                    whether or not they mail (1/60)
//   MORV_BACKEND_MAILBOX_LIMIT       per address, from every client together: sign-up and reset
//                                    requests, whether or not they mail; past it a request is
//                                    answered as before and mails nothing (5/600)
//   MORV_BACKEND_PASSWORD_CHANGE_LIMIT  per user and per client: password changes (5/300)
//                                    Limits are COUNT/SECONDS: a burst of COUNT, refilled over
//                                    SECONDS; "off" lifts one.
//   MORV_BACKEND_PASSWORD_HASHES     hashers: password hashes (32 MiB each) computed at once (4)
//   MORV_BACKEND_PASSWORD_HASH_QUEUE  places for sign-ins and sign-ups from clients their
//                                    accounts do not know: requests that may wait for a hasher
//                                    at once, hashing or not, one per client address, served in
//                                    the order they came; one more is answered 429 at once (64;
//                                    0: no bound)
//   MORV_BACKEND_PASSWORD_HASH_OWN_QUEUE  the same for sign-ins from clients their accounts know
//                                    and password changes of signed-in users, one place per
//                                    account (32; 0: no bound), but by each account's recent
//                                    turns: while all are taken, a newcomer whose account had
//                                    fewer takes the place of the waiting request whose account
//                                    had the most, which is answered 429 (failing that, the
//                                    newcomer is), and the account with the fewest is served
//                                    first. Every count is halved each minute, a turn is
//                                    forgotten after eleven, 4,096 accounts are remembered. The
//                                    two lanes take turns at the hashers.
//   MORV_BACKEND_PASSWORD_HASH_WAIT_SECONDS  the longest a request waits for its turn at a
//                                    hasher before it is answered 429 (20)
//   MORV_BACKEND_REFRESH_REUSE_SECONDS  how long a just-rotated refresh token still answers with
//                                    its successor, for tabs refreshing at once (10); spent
//                                    tokens are deleted once it has passed, and sessions that
//                                    ended or went 30 days unrenewed every hour
//   MORV_BACKEND_REFRESH_LIMIT       per client: token refreshes (30/60)
//   MORV_BACKEND_SESSION_REFRESH_LIMIT  per session: token refreshes, from whatever clients
//                                    (10/60)
//   MORV_BACKEND_WEB_ROOT            a web export to serve beside the API (none)
//   MORV_BACKEND_MAX_BODY_BYTES      largest request body (1 MiB)
//   MORV_BACKEND_BOX_CLIENT_ID, _BOX_CLIENT_SECRET, _BOX_TOKEN_URL
//   MORV_BACKEND_DROPBOX_APP_KEY, _DROPBOX_APP_SECRET, _DROPBOX_TOKEN_URL
//                                    the storage services' token-refresh relay
//
//   MORV_BACKEND_ANSWER_BYTES_PER_SECOND  the slowest a client may take an answer: each one must
//                                    be sent within 5 s plus its length at this rate, and one
//                                    that keeps up with it is never dropped, whatever its size
//                                    (65536)
//   MORV_BACKEND_SEND_BUFFER_BYTES   what the kernel may hold of one connection's answers not
//                                    yet taken; it doubles this (262144)
//   MORV_BACKEND_UNSENT_ANSWER_BYTES  the bytes that answers not yet taken by their sockets hold
//                                    in the service's memory, from every client together
//                                    (67108864): answers of the API and tables whole, files of
//                                    the web root up to 256 KiB whole, larger files only their head
//                                    (they are sent from the file, uncompressed); past it, or past
//   MORV_BACKEND_UNSENT_ANSWER_BYTES_PER_CLIENT  the same for one client address (8388608), the
//                                    answers behind the slowest rate give way, furthest behind
//                                    first, their connections closed; while none is behind, the
//                                    bytes are held past the bound; no worker waits for a client
//   MORV_BACKEND_TELEMETRY_PER_MINUTE  error reports and measurements one client (a user, else an
//                                    address) may post a minute, as many at once (120; 0: no limit)
//   MORV_BACKEND_TELEMETRY_BYTES_PER_MINUTE  the bytes of their bodies, the same way (262144, at
//                                    least 32768; 0: no limit)
//   MORV_BACKEND_TELEMETRY_RETENTION_DAYS  how long reports and measurements are kept (30)
//   MORV_BACKEND_INVITE_MAILS_PER_SENDER  invitation e-mails one user may send an hour (20)
//   MORV_BACKEND_INVITE_MAILS_PER_ADDRESS  invitation e-mails one address may get a day (3)
//
//   MORV_BACKEND_CONNECTIONS_PER_CLIENT  connections one client address may have open at once;
//                                    one more is closed unanswered (32; 0: no limit)
//   MORV_BACKEND_WAITING_READERS     requests whose bytes are still coming (a head begun, or a
//                                    body) kept at once, each without a worker (1024); while all
//                                    are kept, a newcomer takes the place of one of an address
//                                    holding more than its share, or of the one furthest behind
//                                    the body floor; a request that gets none must come whole
//                                    within 50 ms, or is answered 503
//   MORV_BACKEND_WAITING_BYTES       the bytes those requests, and whole ones not yet answered,
//                                    may hold at once (67108864); past it the one still coming
//                                    that holds the most is answered 503
//   MORV_BACKEND_BODY_MIN_RATE       BYTES/SECONDS: after its first SECONDS, a request body must
//                                    bring BYTES in every SECONDS or be dropped (4096/4; "off":
//                                    only the body's deadline, 5 s plus its length at 16 KiB/s)
//   MORV_BACKEND_ANONYMOUS_TELEMETRY_ROWS_PER_MINUTE  reports and measurements all anonymous
//                                    clients together may store a minute, as many at once (600;
//                                    0: no limit)
//   MORV_BACKEND_ANONYMOUS_TELEMETRY_BYTES_PER_MINUTE  the bytes of their bodies, the same way
//                                    (1048576, at least 32768; 0: no limit)
//   MORV_BACKEND_TELEMETRY_MAX_BYTES  once the telemetry tables' rows hold this many bytes,
//                                    anonymous reports are dropped (268435456; 0: no cap)
//                                    Past any of these three a report is answered 429;
//                                    signed-in users' reports are not counted against them.
//   MORV_BACKEND_SIGNED_IN_TELEMETRY_ROWS_PER_MINUTE, _BYTES_PER_MINUTE  the same two budgets
//                                    for all signed-in users together (3000; 4194304)
//   MORV_BACKEND_SIGNED_IN_TELEMETRY_SHARE  percent of MORV_BACKEND_TELEMETRY_MAX_BYTES that
//                                    signed-in users' rows may hold, counted apart: anonymous
//                                    reports always keep the rest, and anonymous rows up to the
//                                    cap refuse no signed-in report (75; 1 to 99)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/rate_limit.h"

namespace morv::backend {

struct TokenRelay {
  std::string client_id;
  std::string client_secret;
  std::string token_url;
};

// What every anonymous reporter together may store, whatever the number of their addresses, or
// every signed-in one.
struct TelemetryBudget {
  size_t rows_per_minute = 600;          // 0: no limit
  size_t bytes_per_minute = 1 << 20;     // 0: no limit
  int64_t max_stored_bytes = 256 << 20;  // 0: no cap
};

struct Settings {
  std::string host = "127.0.0.1";
  int port = 54321;
  std::string database_url;
  std::string jwt_secret;
  std::string anon_key;
  int64_t access_token_seconds = 3600;
  std::string public_url;  // where links in e-mails point; defaults to http://host:port
  // Origins that e-mail links may send a user on to; the public URL's origin when unset.
  std::vector<std::string> redirect_origins;
  // Page origins that browsers may let read the API's answers.
  std::vector<std::string> allowed_origins;
  // The Host values that name this service; a request naming any other host is refused, so a
  // page on a name that was rebound to loopback cannot reach it.
  std::vector<std::string> own_hosts;
  std::string outbox_path = "morv-outbox.jsonl";
  std::string site_url;  // defaults to the public URL
  bool email_confirmation = true;
  RateLimit sign_in_limit{30, 30.0 / 300};
  RateLimit account_sign_in_limit{10, 10.0 / 300};
  RateLimit recover_limit{30, 30.0 / 300};
  RateLimit verify_limit{30, 30.0 / 300};
  RateLimit email_limit{1, 1.0 / 60};
  RateLimit mailbox_limit{5, 5.0 / 600};
  RateLimit password_change_limit{5, 5.0 / 300};
  size_t password_hashes = 4;
  size_t password_hash_queue = 64;          // a third of the workers
  size_t password_hash_own_queue = 32;      // a sixth of the workers
  int64_t password_hash_wait_seconds = 20;  // twice what a full strangers' lane takes to clear
  int64_t refresh_reuse_seconds = 10;
  RateLimit refresh_limit{30, 0.5};                // per client, as a hosted service's default
  RateLimit session_refresh_limit{10, 10.0 / 60};  // hourly, or every tick of a short expiry
  std::string web_root;  // a static web export served beside the API, when set
  size_t max_body_bytes = 1 << 20;
  size_t database_connections = 8;
  TokenRelay box;
  TokenRelay dropbox;

  // ---- Answers, telemetry and invitations
  size_t answer_bytes_per_second = 64 * 1024;
  size_t send_buffer_bytes = 256 * 1024;
  size_t unsent_answer_bytes = size_t{64} << 20;
  size_t unsent_answer_bytes_per_client = size_t{8} << 20;
  RateLimit telemetry_reports{120, 2};  // per client
  RateLimit telemetry_bytes{256 << 10, (256 << 10) / 60.0};
  int telemetry_retention_days = 30;
  RateLimit invite_mails_per_sender{20, 20.0 / 3600};
  RateLimit invite_mails_per_address{3, 3.0 / 86400};

  // ---- Many and slow clients
  size_t connections_per_client = 32;  // 0: no limit
  size_t waiting_readers = 1024;
  size_t waiting_bytes = size_t{64} << 20;
  // At least `burst` bytes in every burst / per_second seconds of a body; "off" (0) for none.
  RateLimit body_min_rate{4096, 1024};
  TelemetryBudget anonymous_telemetry;
  // Its cap counts signed-in users' rows only: a share of the anonymous one.
  TelemetryBudget signed_in_telemetry{3000, 4 << 20, (256 << 20) / 4 * 3};
};

// Reads one variable by name; nothing when it is unset.
using Lookup = std::function<std::optional<std::string>(const std::string&)>;

std::variant<Settings, std::string> load_settings(const Lookup& environment);

// "COUNT/SECONDS" (a burst of COUNT, refilled over SECONDS) or "off"; nothing when malformed.
std::optional<RateLimit> parse_rate_limit(std::string_view text);

// The origin the desktop window's pages come from.
inline constexpr std::string_view kAppOrigin = "morv://localhost";

// "scheme://host[:port]" of an absolute URL of any scheme, lower-cased; nothing when it is not
// one or carries user info.
std::optional<std::string> origin_of(std::string_view url);

// "scheme://host[:port]" of an absolute http(s) URL, lower-cased; nothing for anything else
// (relative paths, user info, other schemes).
std::optional<std::string> url_origin(std::string_view url);

}  // namespace morv::backend

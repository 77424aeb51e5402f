/*
 * Serves the caller's organization over HTTP: reading, creating and renaming it, listing,
 * re-roling and removing members, and listing, creating and revoking invitations. Every handler
 * first resolves the caller with require_caller. It then leases a database connection and finds
 * the caller's membership row through membership_of or require_admin. A helper that returns an
 * empty optional or false has already written the response, so handlers simply return on it.
 * Member and invitation lookups are filtered by the caller's organization_id, so an admin only
 * reaches rows of their own organization. register_organization_routes binds each handler to a
 * path and method with the shared Service.
 */
#include <algorithm>

#include "backend/api_request.h"
#include "backend/crypto.h"
#include "backend/routes.h"
#include "support/json_write.h"

namespace morv::backend {

namespace {

// Invitations expire this many days after creation; the value reaches SQL as text and is cast to
// int there.
constexpr int kInviteDays = 7;
// Roles an admin may grant through a role change or an invitation. "owner" is absent, so only
// create_organization ever writes it.
constexpr std::string_view kAssignableRoles[] = {"viewer", "editor", "approver", "admin"};

struct Membership {
  std::string organization_id;
  std::string role;
  // Both admins and the owner pass require_admin; any other role, or an unknown one, does not.
  bool administers() const { return role == "admin" || role == "owner"; }
};

// The caller's membership; nothing with the error already answered, or when they have none
// (then `missing` is set).
std::optional<Membership> membership_of(Lease& lease, const Caller& caller,
                                        httplib::Response& response, bool& missing) {
  // Cleared first so a failed query never leaves a stale true behind; on a database error
  // `missing` stays false and the response is already written.
  missing = false;
  auto found =
      lease.exec("select organization_id, role from public.organization_members where user_id = $1",
                 {caller.user_id});
  if (!found.ok()) {
    send_database_error(response, found.error());
    return std::nullopt;
  }
  if (found.rows() == 0) {
    missing = true;
    return std::nullopt;
  }
  // Column 0 is the organization id and column 1 the role; only the first row is read.
  return Membership{std::string(found.text(0, 0)), std::string(found.text(0, 1))};
}

// The caller's membership when they administer their organization; answers the refusal
// otherwise.
std::optional<Membership> require_admin(Lease& lease, const Caller& caller,
                                        httplib::Response& response) {
  bool missing = false;
  // Three outcomes: a membership, missing (answered 404 just below), or a database error already
  // answered; the last two both fall through to return the empty optional.
  auto membership = membership_of(lease, caller, response, missing);
  if (missing) send_error(response, 404, "You do not belong to an organization");
  if (membership && !membership->administers()) {
    send_error(response, 403, "Only an admin or the owner can change the organization");
    return std::nullopt;
  }
  return membership;
}

// The database builds the whole organization object, including a live member count, and casts it
// to text so it can be spliced into the reply unchanged.
const char* const kOrganizationJson =
    "select json_build_object('id', o.id, 'name', o.name, 'allowed_domain', o.allowed_domain, "
    "'created_at', o.created_at, 'member_count', "
    "(select count(*) from public.organization_members m where m.organization_id = o.id))::text "
    "from public.organizations o where o.id = $1";

// The status lets create answer 201 and the others 200; if no row matches, the body is
// {"organization":null}.
void send_organization(Lease& lease, httplib::Response& response,
                       const std::string& organization_id, int status) {
  auto organization = lease.exec(kOrganizationJson, {organization_id});
  if (!organization.ok()) return send_database_error(response, organization.error());
  send_json(response, status,
            "{\"organization\":" +
                (organization.rows() ? std::string(organization.text(0, 0)) : "null") + "}");
}

// Exact, case-sensitive match, so "Admin" and "owner" are both refused.
bool is_assignable(std::string_view role) {
  return std::find(std::begin(kAssignableRoles), std::end(kAssignableRoles), role) !=
         std::end(kAssignableRoles);
}

// A shape check only: 1 to 253 characters, at least one dot, no dot at either end, and only
// letters, digits, dots and hyphens. "example.com" passes; "localhost" fails for want of a dot.
bool looks_like_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253 || domain.find('.') == std::string_view::npos ||
      domain.front() == '.' || domain.back() == '.') {
    return false;
  }
  return std::all_of(domain.begin(), domain.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

// The name and the allowed domain of a create or edit body.
bool read_organization_fields(simdjson::dom::element body, httplib::Response& response,
                              std::string& name, std::optional<std::string>& domain) {
  // An absent name is treated as empty and refused below, so an edit must resend the name along
  // with the domain.
  std::optional<std::string> raw_name;
  std::string problem;
  if (!optional_text(body, "name", raw_name, problem) ||
      !optional_text(body, "allowed_domain", domain, problem)) {
    send_error(response, 400, problem);
    return false;
  }
  // Surrounding whitespace is trimmed before the length check: "  Acme  " is stored as "Acme", and
  // a name of only spaces becomes empty and is refused.
  const std::string given = raw_name.value_or("");
  std::string_view trimmed = given;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) {
    trimmed.remove_prefix(1);
  }
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) {
    trimmed.remove_suffix(1);
  }
  // The limit counts bytes, so a UTF-8 name of 200 bytes may hold fewer than 200 characters.
  if (trimmed.empty() || trimmed.size() > 200) {
    send_error(response, 400, "Organization name is required (at most 200 characters)");
    return false;
  }
  // The name goes into invitation subjects and onto members' screens.
  if (has_control_character(trimmed)) {
    send_error(response, 400,
               "Organization name must not contain line breaks or other control characters");
    return false;
  }
  name = std::string(trimmed);
  // An empty allowed_domain is handled exactly like an absent one.
  if (domain && domain->empty()) domain.reset();
  if (domain) {
    // One leading '@' is dropped and the rest lowercased: "@Example.COM" becomes "example.com",
    // which is the form create_invite compares lowercased addresses against.
    if (domain->front() == '@') domain->erase(0, 1);
    *domain = lower_ascii(*domain);
    if (!looks_like_domain(*domain)) {
      send_error(response, 400, "allowed_domain must be a domain such as example.com");
      return false;
    }
  }
  return true;
}

// Reads a create or edit request's body; false once a refusal has been sent.
bool read_organization_change(const httplib::Request& request, httplib::Response& response,
                              std::string& name, std::optional<std::string>& domain) {
  // The parser owns the memory behind body, so both must stay alive in this frame while the fields
  // are read.
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  return read_json_change(request, response, parser, body) &&
         read_organization_fields(body, response, name, domain);
}

// Any member may read the organization; a caller with no membership gets 200 with a null
// organization rather than an error.
void get_organization(Service& service, const httplib::Request& request,
                      httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  auto lease = service.pool.acquire();
  bool missing = false;
  const auto membership = membership_of(lease, *caller, response, missing);
  if (missing) return send_json(response, 200, R"({"organization":null})");
  // A database error has already been answered, leaving membership empty, so nothing more is sent.
  if (membership) send_organization(lease, response, membership->organization_id, 200);
}

// Any signed-in caller may create an organization and becomes its owner.
void create_organization(Service& service, const httplib::Request& request,
                         httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  std::string name;
  std::optional<std::string> domain;
  if (!read_organization_change(request, response, name, domain)) return;
  auto lease = service.pool.acquire();
  // Both inserts run in one transaction, and every early return comes before commit, so the
  // organization row is only committed together with its owner.
  Transaction tx(lease);
  if (!tx.begun()) return send_database_error(response, tx.begin_error());
  auto created = tx.exec(
      "insert into public.organizations (name, allowed_domain) values ($1, $2) returning id",
      {name, domain});
  if (!created.ok()) return send_database_error(response, created.error());
  const std::string organization_id(created.text(0, 0));
  auto owner = tx.exec(
      "insert into public.organization_members (organization_id, user_id, role) "
      "values ($1, $2, 'owner')",
      {organization_id, caller->user_id});
  if (!owner.ok()) {
    // 23505 is PostgreSQL's unique_violation; it is reported to the caller as already belonging to
    // an organization.
    if (owner.error().sqlstate == "23505") {
      return send_error(response, 409, "You already belong to an organization");
    }
    return send_database_error(response, owner.error());
  }
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_database_error(response, committed.error());
  }
  // Read back after commit so the reply carries the stored row and its member count.
  send_organization(lease, response, organization_id, 201);
}

// The body is validated before a connection is leased, so malformed requests cost no database
// work.
void edit_organization(Service& service, const httplib::Request& request,
                       httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  std::string name;
  std::optional<std::string> domain;
  if (!read_organization_change(request, response, name, domain)) return;
  auto lease = service.pool.acquire();
  const auto membership = require_admin(lease, *caller, response);
  if (!membership) return;
  // Both columns are always written, so a body without allowed_domain writes the empty optional
  // over the stored domain.
  auto updated =
      lease.exec("update public.organizations set name = $2, allowed_domain = $3 where id = $1",
                 {membership->organization_id, name, domain});
  if (!updated.ok()) return send_database_error(response, updated.error());
  send_organization(lease, response, membership->organization_id, 200);
}

// Any member may list the members, not only admins; a caller with no organization gets an empty
// list.
void list_members(Service& service, const httplib::Request& request, httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  auto lease = service.pool.acquire();
  bool missing = false;
  const auto membership = membership_of(lease, *caller, response, missing);
  if (missing) return send_json(response, 200, R"({"members":[]})");
  if (!membership) return;
  // An aggregate with no GROUP BY always yields exactly one row, and coalesce turns an empty set
  // into []. The inner join to auth.users drops members without a user row, while the left join
  // keeps members without a profile, whose name and avatar come out null. Ordering by created_at,
  // then id, gives a stable order.
  auto members = lease.exec(
      "select json_build_object('members', coalesce(json_agg(json_build_object("
      " 'id', m.id, 'user_id', m.user_id, 'role', m.role, 'created_at', m.created_at,"
      " 'profiles', json_build_object('full_name', p.full_name, 'email', u.email,"
      "   'avatar_url', p.avatar_url)) order by m.created_at, m.id), '[]'::json))::text "
      "from public.organization_members m join auth.users u on u.id = m.user_id "
      "left join public.profiles p on p.id = m.user_id where m.organization_id = $1",
      {membership->organization_id});
  if (!members.ok()) return send_database_error(response, members.error());
  send_json(response, 200, std::string(members.text(0, 0)));
}

// The role of a member of the caller's organization; answers 404 when there is none.
std::optional<std::string> member_role(Lease& lease, const Membership& membership,
                                       const std::string& member_id, httplib::Response& response) {
  // A malformed id is answered like an unknown one, without a query.
  if (!is_uuid(member_id)) {
    send_error(response, 404, "No such member");
    return std::nullopt;
  }
  // Matching organization_id as well makes a member of another organization look missing.
  auto found = lease.exec(
      "select role from public.organization_members where id = $1 and organization_id = $2",
      {member_id, membership.organization_id});
  if (!found.ok()) {
    send_database_error(response, found.error());
    return std::nullopt;
  }
  if (found.rows() != 1) {
    send_error(response, 404, "No such member");
    return std::nullopt;
  }
  return std::string(found.text(0, 0));
}

// Checks run in order: body, member_id, role, then admin rights, so a non-admin sending a bad body
// gets 400 rather than 403.
void change_member_role(Service& service, const httplib::Request& request,
                        httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_json_change(request, response, parser, body)) return;
  const auto member_id = string_member(body, "member_id");
  const auto role = string_member(body, "role");
  if (!member_id) return send_error(response, 400, "member_id is required");
  if (!role || !is_assignable(*role)) {
    return send_error(response, 400, "role must be viewer, editor, approver or admin");
  }
  auto lease = service.pool.acquire();
  const auto membership = require_admin(lease, *caller, response);
  if (!membership) return;
  const auto current = member_role(lease, *membership, *member_id, response);
  if (!current) return;
  // The owner's row is protected here, and is_assignable keeps anyone from being made owner.
  if (*current == "owner") return send_error(response, 403, "The owner's role cannot be changed");
  // Matched by id alone; member_role has already confirmed the row belongs to the caller's
  // organization.
  auto updated = lease.exec("update public.organization_members set role = $2 where id = $1",
                            {*member_id, *role});
  if (!updated.ok()) return send_database_error(response, updated.error());
  send_json(response, 200, R"({"success":true})");
}

void remove_member(Service& service, const httplib::Request& request, httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  // The id comes from the query string; an empty one is 400, and a malformed one becomes 404 in
  // member_role.
  const std::string member_id = request.get_param_value("member_id");
  if (member_id.empty()) return send_error(response, 400, "member_id is required");
  auto lease = service.pool.acquire();
  const auto membership = require_admin(lease, *caller, response);
  if (!membership) return;
  const auto current = member_role(lease, *membership, member_id, response);
  if (!current) return;
  if (*current == "owner") return send_error(response, 403, "The owner cannot be removed");
  // Matched by id alone, as member_role already checked that the row belongs to the caller's
  // organization.
  auto removed = lease.exec("delete from public.organization_members where id = $1", {member_id});
  if (!removed.ok()) return send_database_error(response, removed.error());
  send_json(response, 200, R"({"success":true})");
}

// Admins only; expired invitations are filtered out, the newest come first, and each carries its
// token.
void list_invites(Service& service, const httplib::Request& request, httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  auto lease = service.pool.acquire();
  const auto membership = require_admin(lease, *caller, response);
  if (!membership) return;
  auto invites = lease.exec(
      "select json_build_object('invites', coalesce(json_agg(json_build_object("
      " 'id', id, 'email', email, 'role', role, 'expires_at', expires_at,"
      " 'invite_token', invite_token, 'created_at', created_at) order by created_at desc),"
      " '[]'::json))::text from public.organization_invites "
      "where organization_id = $1 and expires_at > now()",
      {membership->organization_id});
  if (!invites.ok()) return send_database_error(response, invites.error());
  send_json(response, 200, std::string(invites.text(0, 0)));
}

// Invitation links open on the page's own origin when it is one the service knows.
std::string link_origin(const Service& service, const httplib::Request& request) {
  // The Origin header must match a configured redirect origin exactly; a missing, unparsable or
  // unknown origin falls back to public_url.
  const auto origin = url_origin(request.get_header_value("Origin"));
  for (const auto& allowed : service.settings.redirect_origins) {
    if (origin && *origin == allowed) return allowed;
  }
  return service.settings.public_url;
}

// Order: validate the body, require admin, enforce the organization's domain, refuse existing
// members, apply the throttles, then insert and mail within one transaction.
void create_invite(Service& service, const httplib::Request& request, httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  simdjson::dom::parser parser;
  simdjson::dom::element body;
  if (!read_json_change(request, response, parser, body)) return;
  const auto email = string_member(body, "email");
  const auto role = string_member(body, "role");
  if (!email || !looks_like_email(*email)) {
    return send_error(response, 400, "A valid email address is required");
  }
  if (!role || !is_assignable(*role)) {
    return send_error(response, 400, "role must be viewer, editor, approver or admin");
  }
  bool send_email = false;
  // get returns an error when send_email is absent or not a boolean; either case means no mail.
  if (body["send_email"].get(send_email)) send_email = false;
  auto lease = service.pool.acquire();
  const auto membership = require_admin(lease, *caller, response);
  if (!membership) return;
  // Lowercased once, so the domain check, the member lookup and the stored invitation all use the
  // same lowercase form.
  const std::string address = lower_ascii(*email);
  auto organization =
      lease.exec("select name, allowed_domain from public.organizations where id = $1",
                 {membership->organization_id});
  if (!organization.ok()) return send_database_error(response, organization.error());
  if (!organization.is_null(0, 1)) {
    const std::string domain(organization.text(0, 1));
    if (!address.ends_with("@" + domain)) {
      return send_error(response, 400, "Invitations are limited to @" + domain + " addresses");
    }
  }
  auto member = lease.exec(
      "select 1 from public.organization_members m join auth.users u on u.id = m.user_id "
      "where m.organization_id = $1 and u.email = $2",
      {membership->organization_id, address});
  if (!member.ok()) return send_database_error(response, member.error());
  if (member.rows() > 0) return send_error(response, 409, "This person is already a member");

  // Anyone can make an organization, so the mail one user can send, and one address can get, is
  // limited.
  if (send_email) {
    // The sender is charged before the address, so a refusal on the address still spends one of
    // the sender's tokens. Both are charged before the insert, and a later failure does not refund
    // them.
    if (const auto wait = service.invite_senders.take(caller->user_id); wait > wait.zero()) {
      return send_throttled(response, wait, "Too many invitations sent; try again later");
    }
    if (const auto wait = service.invite_addresses.take(address); wait > wait.zero()) {
      return send_throttled(response, wait,
                            "Too many invitations to this address; try again later");
    }
  }

  // An invitation whose e-mail could not be written is not kept.
  Transaction tx(lease);
  if (!tx.begun()) return send_database_error(response, tx.begin_error());
  // The random token is the only secret in the link.
  const std::string token = random_token();
  auto invite = tx.exec(
      "insert into public.organization_invites (organization_id, email, role, invite_token, "
      "invited_by, expires_at) values ($1, $2, $3, $4, $5, now() + make_interval(days => $6::int)) "
      "returning id",
      {membership->organization_id, address, *role, token, caller->user_id,
       std::to_string(kInviteDays)});
  if (!invite.ok()) return send_database_error(response, invite.error());
  // Built once and used for both the mail and the reply.
  const std::string link = link_origin(service, request) + "/invite/" + token;
  if (send_email) {
    const Mail mail{"invite", address,
                    "You are invited to join " + std::string(organization.text(0, 0)), link, ""};
    // Delivery happens before commit, so when it fails the early return leaves the invitation
    // uncommitted.
    if (!service.outbox.deliver(mail)) {
      return send_error(response, 500, "The invitation e-mail could not be written");
    }
  }
  if (auto committed = tx.commit(); !committed.ok()) {
    return send_database_error(response, committed.error());
  }
  std::string out = "{";
  // Written with append_string_member so the id and link are escaped as JSON strings.
  json::append_string_member(out, "id", invite.text(0, 0));
  out += ',';
  json::append_string_member(out, "invite_link", link);
  out += '}';
  send_json(response, 201, std::move(out));
}

void revoke_invite(Service& service, const httplib::Request& request, httplib::Response& response) {
  const auto caller = require_caller(service, request, response);
  if (!caller) return;
  const std::string invite_id = request.get_param_value("invite_id");
  // A malformed id is answered 404 before the admin check, so even a non-admin gets 404 for one.
  if (!is_uuid(invite_id)) return send_error(response, 404, "No such invitation");
  auto lease = service.pool.acquire();
  const auto membership = require_admin(lease, *caller, response);
  if (!membership) return;
  auto removed =
      lease.exec("delete from public.organization_invites where id = $1 and organization_id = $2",
                 {invite_id, membership->organization_id});
  if (!removed.ok()) return send_database_error(response, removed.error());
  // No row deleted means an unknown invitation or one belonging to another organization; both get
  // the same 404.
  if (removed.affected() == 0) return send_error(response, 404, "No such invitation");
  send_json(response, 200, R"({"success":true})");
}

}  // namespace

void register_organization_routes(httplib::Server& server, Service& service) {
  using Handler = void (*)(Service&, const httplib::Request&, httplib::Response&);
  // Each handler is wrapped in a lambda holding a reference to service, so service must outlive
  // the server; the same path is told apart by HTTP method.
  auto bind = [&service](Handler handler) {
    return [&service, handler](const httplib::Request& q, httplib::Response& r) {
      handler(service, q, r);
    };
  };
  server.Get("/api/organization", bind(get_organization));
  server.Post("/api/organization", bind(create_organization));
  server.Patch("/api/organization", bind(edit_organization));
  server.Get("/api/organization/members", bind(list_members));
  server.Patch("/api/organization/members", bind(change_member_role));
  server.Delete("/api/organization/members", bind(remove_member));
  server.Get("/api/organization/invites", bind(list_invites));
  server.Post("/api/organization/invites", bind(create_invite));
  server.Delete("/api/organization/invites", bind(revoke_invite));
}

}  // namespace morv::backend

// The service's route groups, each registered on the one HTTP server.
#pragma once

#include <httplib.h>

#include <stop_token>

#include "backend/service.h"

namespace morv::backend {

// /auth/v1: sign-up, password and refresh-token grants, the user, sign-out, recovery.
void register_auth_routes(httplib::Server& server, Service& service);
// Whether the request is for one of those routes that take JSON bodies only.
bool takes_json_only(const httplib::Request& request);

// /rest/v1/<table>: select, insert, update and delete under the caller's identity.
void register_table_routes(httplib::Server& server, Service& service);

// /api: error reports, analytics and the token-refresh relay.
void register_api_routes(httplib::Server& server, Service& service);

// The sweeps below delete a batch at a time, and end between batches once `stop` is requested.

// Deletes error reports and measurements older than the retention period.
void sweep_old_telemetry(Service& service, const std::stop_token& stop);

// Deletes reset links, sign-up claims and codes that have expired, and mailboxes that have
// refilled.
void sweep_expired_links(Service& service, const std::stop_token& stop);

// Deletes refresh tokens that were rotated longer ago than the reuse interval, and sessions that
// ended or went unrenewed for 30 days, with their tokens.
void sweep_spent_sessions(Service& service, const std::stop_token& stop);

// /api/organization*: the caller's organization, its members and its invitations.
void register_organization_routes(httplib::Server& server, Service& service);

}  // namespace morv::backend

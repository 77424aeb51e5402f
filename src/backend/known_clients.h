// The accounts' known clients kept in the database, so that a restart leaves each owner the
// allowance of its usual address. The throttle holds them in memory; what changes there is
// written behind it.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "backend/service.h"

namespace morv::backend {

// Reads the stored known clients into the throttle, at start-up; the failure's text otherwise.
std::optional<std::string> load_known_clients(Service& service);

// Stores the known clients of every account whose list changed since the last call.
void save_known_clients(Service& service);

// Deletes the known clients that have not signed in for 30 days, until `stop` is requested.
void sweep_known_clients(Service& service, const std::stop_token& stop);

}  // namespace morv::backend

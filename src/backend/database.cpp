#include "backend/database.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>

#include "support/log.h"

namespace morv::backend {

namespace {

constexpr auto kAcquireTimeout = std::chrono::seconds(10);

std::string error_field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  return value ? value : "";
}

SqlError connection_error(PGconn* connection) {
  std::string message = connection ? PQerrorMessage(connection) : "no connection";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return SqlError{"08006", message.empty() ? "connection lost" : message, "", "", ""};
}

// An idle connection has nothing to read unless the server ended it (a restart, an ended
// backend); the service never listens for notifications.
bool closed_by_server(PGconn* connection) {
  if (PQstatus(connection) != CONNECTION_OK) return true;
  pollfd socket{PQsocket(connection), POLLIN, 0};
  return ::poll(&socket, 1, 0) != 0;
}

}  // namespace

long SqlResult::affected() const {
  if (!result_) return 0;
  const char* tuples = PQcmdTuples(result_.get());
  return tuples && *tuples ? std::strtol(tuples, nullptr, 10) : 0;
}

Lease::~Lease() {
  if (connection_) pool_->release(connection_);
}

SqlResult Lease::exec(const std::string& sql, const SqlParams& params) {
  if (!connection_ || PQstatus(connection_) != CONNECTION_OK) {
    return SqlResult(nullptr, connection_error(connection_));
  }
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  std::unique_ptr<PGresult, PgResultDeleter> result(
      PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                   values.data(), nullptr, nullptr, 0));
  if (!result) return SqlResult(nullptr, connection_error(connection_));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    return SqlResult(std::move(result), std::nullopt);
  }
  SqlError error{error_field(result.get(), PG_DIAG_SQLSTATE),
                 error_field(result.get(), PG_DIAG_MESSAGE_PRIMARY),
                 error_field(result.get(), PG_DIAG_MESSAGE_DETAIL),
                 error_field(result.get(), PG_DIAG_MESSAGE_HINT),
                 error_field(result.get(), PG_DIAG_CONSTRAINT_NAME)};
  if (error.sqlstate.empty()) error = connection_error(connection_);
  return SqlResult(nullptr, std::move(error));
}

std::variant<long, SqlError> delete_in_batches(Lease& lease, std::string_view table,
                                               std::string_view condition, SqlParams params,
                                               const std::stop_token& stop) {
  // A slice of the table's pages at a time, which a TID range scan reads alone: every row is
  // looked at once however many the sweep leaves dead behind it, and a slice of 64 pages (some
  // 6,000 short rows) is deleted in a small part of a second. Rows added past the last page
  // while it sweeps wait for the next sweep.
  constexpr long kPagesPerBatch = 64;
  auto size =
      lease.exec("select pg_relation_size($1::regclass) / current_setting('block_size')::bigint",
                 {std::string(table)});
  if (!size.ok()) return size.error();
  const long pages = std::strtol(std::string(size.text(0, 0)).c_str(), nullptr, 10);
  const size_t from = params.size();
  const std::string sql = "delete from " + std::string(table) + " where ctid >= $" +
                          std::to_string(from + 1) + "::tid and ctid < $" +
                          std::to_string(from + 2) + "::tid and (" + std::string(condition) + ")";
  params.resize(from + 2);
  long deleted = 0;
  for (long page = 0; page < pages && !stop.stop_requested(); page += kPagesPerBatch) {
    params[from] = "(" + std::to_string(page) + ",0)";
    params[from + 1] = "(" + std::to_string(page + kPagesPerBatch) + ",0)";
    auto batch = lease.exec(sql, params);
    if (!batch.ok()) return batch.error();
    deleted += batch.affected();
  }
  return deleted;
}

ConnectionPool::ConnectionPool(std::string conninfo, size_t size)
    : conninfo_(std::move(conninfo)), unopened_(size) {}

ConnectionPool::~ConnectionPool() {
  for (PGconn* connection : idle_) PQfinish(connection);
}

PGconn* ConnectionPool::connect() const {
  PGconn* connection = PQconnectdb(conninfo_.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    log(LogLevel::warn, "morv_backend", "[MORV] database connection failed: {}",
        connection_error(connection).message);
    return connection;
  }
  PQclear(PQexec(connection, "set time zone 'UTC'"));
  return connection;
}

Lease ConnectionPool::acquire() {
  std::unique_lock lock(mutex_);
  // A request that cannot get a connection in time fails (its statements answer a lost
  // connection) instead of queueing for ever.
  if (!available_.wait_for(lock, kAcquireTimeout,
                           [this] { return !idle_.empty() || unopened_ > 0; })) {
    return Lease(*this, nullptr);
  }
  PGconn* connection = nullptr;
  if (!idle_.empty()) {
    connection = idle_.back();
    idle_.pop_back();
  } else {
    --unopened_;
  }
  lock.unlock();
  if (!connection) {
    connection = connect();
  } else if (closed_by_server(connection)) {
    PQreset(connection);
    if (PQstatus(connection) == CONNECTION_OK) PQclear(PQexec(connection, "set time zone 'UTC'"));
  }
  return Lease(*this, connection);
}

void ConnectionPool::release(PGconn* connection) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(connection);
  }
  available_.notify_one();
}

Transaction::Transaction(Lease& lease)
    : lease_(lease), begun_(lease.exec("begin")), open_(begun_.ok()) {}

Transaction::~Transaction() {
  if (open_) lease_.exec("rollback");
}

SqlResult Transaction::commit() {
  open_ = false;
  return lease_.exec("commit");
}

}  // namespace morv::backend

// A fixed pool of PostgreSQL connections and transactions on them. Every statement takes its
// values as parameters, so request data never becomes SQL text.
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace morv::backend {

struct SqlError {
  std::string sqlstate;  // five characters; "08006" when the connection is gone
  std::string message;
  std::string detail;
  std::string hint;
  std::string constraint;  // the violated constraint's name, when there is one
};

struct PgResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};

// The rows of one statement, or the error it raised.
class SqlResult {
 public:
  SqlResult(std::unique_ptr<PGresult, PgResultDeleter> result, std::optional<SqlError> error)
      : result_(std::move(result)), error_(std::move(error)) {}

  bool ok() const { return !error_; }
  const SqlError& error() const { return *error_; }
  int rows() const { return result_ ? PQntuples(result_.get()) : 0; }
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string_view text(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column),
            static_cast<size_t>(PQgetlength(result_.get(), row, column))};
  }
  // Rows changed by an insert, update or delete.
  long affected() const;

 private:
  std::unique_ptr<PGresult, PgResultDeleter> result_;
  std::optional<SqlError> error_;
};

using SqlParams = std::vector<std::optional<std::string>>;

class ConnectionPool;

// One connection taken from the pool; returned when the lease ends.
class Lease {
 public:
  Lease(ConnectionPool& pool, PGconn* connection) : pool_(&pool), connection_(connection) {}
  Lease(Lease&& other) noexcept
      : pool_(other.pool_), connection_(std::exchange(other.connection_, nullptr)) {}
  Lease& operator=(Lease&&) = delete;
  ~Lease();

  SqlResult exec(const std::string& sql, const SqlParams& params = {});

 private:
  ConnectionPool* pool_;
  PGconn* connection_;
};

class ConnectionPool {
 public:
  ConnectionPool(std::string conninfo, size_t size);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Waits for a free connection; a broken one is reconnected first. After a while without
  // one, the lease holds none and every statement on it fails.
  Lease acquire();

 private:
  friend class Lease;
  void release(PGconn* connection);
  PGconn* connect() const;

  std::string conninfo_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<PGconn*> idle_;
  size_t unopened_;
};

// Deletes the rows of `table` that `condition` picks (its parameters `params`, $1 on), a slice of
// the table at a time, so that a sweep of many rows never holds its locks, or a stop of the
// service, for long: the rows deleted, or the error that ended it. Ends early, between slices,
// once `stop` is requested.
std::variant<long, SqlError> delete_in_batches(Lease& lease, std::string_view table,
                                               std::string_view condition, SqlParams params,
                                               const std::stop_token& stop);

// BEGIN on construction, ROLLBACK on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Lease& lease);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begun() const { return begun_.ok(); }
  const SqlError& begin_error() const { return begun_.error(); }
  SqlResult exec(const std::string& sql, const SqlParams& params = {}) {
    return lease_.exec(sql, params);
  }
  SqlResult commit();

 private:
  Lease& lease_;
  SqlResult begun_;
  bool open_;
};

}  // namespace morv::backend

// The query language of the table API: column lists, filters, ordering and paging taken from a
// request's query string, checked against the table's columns, and turned into SQL clauses
// whose values all travel as parameters.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/database.h"

namespace morv::backend {

struct TableFilter {
  std::string column;
  std::string op;  // eq, neq, gt, gte, lt, lte, is
  std::string value;
};

struct TableOrder {
  std::string column;
  bool descending = false;
  std::optional<bool> nulls_first;
};

struct TableQuery {
  std::vector<std::string> columns;  // empty: every column
  std::vector<TableFilter> filters;
  std::vector<TableOrder> orders;
  std::optional<uint64_t> limit;
  std::optional<uint64_t> offset;
};

// A refusal in the table API's own error form.
struct TableError {
  int status = 400;
  std::string code;
  std::string message;
  std::string details;
};

using QueryParams = std::multimap<std::string, std::string>;

std::variant<TableQuery, TableError> parse_table_query(std::string_view table,
                                                       const QueryParams& params,
                                                       const std::vector<std::string>& columns);

std::string quote_identifier(std::string_view name);

// "_t"."a", "_t"."b" (or "_t".* when `columns` is empty).
std::string select_list(const std::vector<std::string>& columns);
// " where ..." (or nothing), appending the filter values to `params`.
std::string where_clause(const std::vector<TableFilter>& filters, SqlParams& params);
// " order by ..." (or nothing).
std::string order_clause(const std::vector<TableOrder>& orders);

}  // namespace morv::backend

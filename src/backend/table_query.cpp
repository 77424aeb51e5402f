/*
 * Turns a table request's query parameters into a TableQuery, checking each named column against
 * the table's column list and refusing bad syntax with a TableError that carries an HTTP status
 * and a Postgres-style code, then renders that query as SQL fragments on the table alias "_t".
 * Filter values never enter the SQL text: where_clause appends them to the caller's SqlParams and
 * writes numbered placeholders, so its numbering depends on what that vector already holds.
 */
#include "backend/table_query.h"

#include <algorithm>
#include <charconv>

namespace morv::backend {

namespace {

// Only "columns" reaches the check against this list, since the other four are matched first, so a
// column by any of these names cannot be filtered.
constexpr std::string_view kReserved[] = {"select", "order", "limit", "offset", "columns"};

struct Comparison {
  std::string_view op;
  std::string_view sql;
};
// The only filter operators besides "is"; where_clause takes the SQL operator from this same
// table.
constexpr Comparison kComparisons[] = {{"eq", "="},   {"neq", "<>"}, {"gt", ">"},
                                       {"gte", ">="}, {"lt", "<"},   {"lte", "<="}};

bool known(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

TableError unknown_column(std::string_view table, std::string_view column) {
  return {400, "42703",
          "column " + std::string(table) + "." + std::string(column) + " does not exist", ""};
}

TableError parse_error(std::string_view what, std::string_view text) {
  return {400, "PGRST100", "failed to parse " + std::string(what) + " (" + std::string(text) + ")",
          ""};
}

// Empty parts are kept, so "a,,b" gives "a", "", "b", and empty text gives one empty part; the
// order parser relies on parts[0] always existing.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Accepts only plain digits up to one billion: "", "-1", "12x" and "2000000000" all give nothing.
std::optional<uint64_t> parse_count(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      value > 1'000'000'000) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::variant<TableQuery, TableError> parse_table_query(std::string_view table,
                                                       const QueryParams& params,
                                                       const std::vector<std::string>& columns) {
  TableQuery query;
  // Parameters are read in order: a later select, order, limit or offset replaces an earlier one,
  // while filters add up.
  for (const auto& [key, value] : params) {
    if (key == "select") {
      query.columns.clear();
      // A "*" alone or anywhere in the list selects every column, shown by an empty column list.
      if (value == "*") continue;
      for (std::string_view name : split(value, ',')) {
        if (name == "*") {
          query.columns.clear();
          break;
        }
        // Renames, casts, embeddings and quoted names are refused before the column lookup.
        if (name.empty() || name.find_first_of(":()!.\"") != std::string_view::npos) {
          return parse_error("select parameter", value);
        }
        if (!known(columns, name)) return unknown_column(table, name);
        query.columns.emplace_back(name);
      }
    } else if (key == "order") {
      query.orders.clear();
      for (std::string_view term : split(value, ',')) {
        const auto parts = split(term, '.');
        if (parts.size() > 3 || parts[0].empty()) return parse_error("order", value);
        if (!known(columns, parts[0])) return unknown_column(table, parts[0]);
        TableOrder order{std::string(parts[0]), false, std::nullopt};
        // asc or desc is allowed only right after the column and a nulls word only once, so
        // "a.desc.nullsfirst" passes while "a.nullsfirst.desc" and "a.nullslast.nullsfirst" fail.
        for (size_t i = 1; i < parts.size(); ++i) {
          if (parts[i] == "asc" && i == 1) {
            order.descending = false;
          } else if (parts[i] == "desc" && i == 1) {
            order.descending = true;
          } else if (parts[i] == "nullsfirst" && !order.nulls_first) {
            order.nulls_first = true;
          } else if (parts[i] == "nullslast" && !order.nulls_first) {
            order.nulls_first = false;
          } else {
            return parse_error("order", value);
          }
        }
        query.orders.push_back(std::move(order));
      }
    } else if (key == "limit" || key == "offset") {
      const auto count = parse_count(value);
      if (!count) return parse_error(key, value);
      (key == "limit" ? query.limit : query.offset) = count;
    } else if (std::find(std::begin(kReserved), std::end(kReserved), key) != std::end(kReserved)) {
      continue;  // "columns" only restates the keys of an insert body
    } else {
      if (!known(columns, key)) return unknown_column(table, key);
      // The split is at the first dot, so "eq.1.5" gives operator "eq" and operand "1.5".
      const size_t dot = value.find('.');
      if (dot == std::string::npos) return parse_error("filter", key + "=" + value);
      const std::string op = value.substr(0, dot);
      std::string operand = value.substr(dot + 1);
      if (op == "is") {
        if (operand != "null" && operand != "true" && operand != "false" && operand != "unknown") {
          return parse_error("filter", key + "=" + value);
        }
      } else if (std::none_of(std::begin(kComparisons), std::end(kComparisons),
                              [&](const Comparison& c) { return c.op == op; })) {
        return parse_error("filter", key + "=" + value);
      }
      query.filters.push_back({key, op, std::move(operand)});
    }
  }
  return query;
}

// Embedded double quotes are doubled: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string select_list(const std::vector<std::string>& columns) {
  // An empty list means every column of the table.
  if (columns.empty()) return "_t.*";
  std::string out;
  for (const auto& column : columns) {
    if (!out.empty()) out += ", ";
    out += "_t." + quote_identifier(column);
  }
  return out;
}

// Placeholders follow the current size of params: if it already holds one value, the first filter
// becomes $2.
std::string where_clause(const std::vector<TableFilter>& filters, SqlParams& params) {
  std::string out;
  for (const auto& filter : filters) {
    out += out.empty() ? " where " : " and ";
    out += "_t." + quote_identifier(filter.column);
    if (filter.op == "is") {
      // The operand is one of four fixed words, checked when the query was read.
      out += " is " + filter.value;
      continue;
    }
    // Exactly one entry matches, since the parser refused any other operator.
    for (const auto& comparison : kComparisons) {
      if (comparison.op == filter.op) out += " " + std::string(comparison.sql) + " ";
    }
    params.push_back(filter.value);
    out += "$" + std::to_string(params.size());
  }
  return out;
}

std::string order_clause(const std::vector<TableOrder>& orders) {
  std::string out;
  for (const auto& order : orders) {
    out += out.empty() ? " order by " : ", ";
    out += "_t." + quote_identifier(order.column) + (order.descending ? " desc" : " asc");
    // With no nulls word the clause is left to the database's default order for nulls.
    if (order.nulls_first) out += *order.nulls_first ? " nulls first" : " nulls last";
  }
  return out;
}

}  // namespace morv::backend

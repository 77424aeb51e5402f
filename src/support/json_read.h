// Typed reads of JSON values as the parser streams them, with the reason texts of the command
// contract ("invalid type: {}, expected {}"). Each read consumes the value.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morv::json {

using Value = simdjson::ondemand::value;

// A reason text when a read fails, nothing when it succeeds.
using ReadError = std::optional<std::string>;

// How a found value is named in a reason: "null", "boolean `true`", "integer `5`",
// "floating point `1.0`", "string \"x\"", "sequence" or "map".
std::string describe(Value& value);

std::string invalid_type(Value& found, std::string_view expected);
std::string invalid_length(uint64_t length, std::string_view expected);

// The reason for text the parser could not read at all.
std::string malformed(simdjson::error_code error);

// SUCCESS when `text`, iterated as `document`, is exactly one well-formed JSON value with nothing
// after it; otherwise the first fault found. Reads every value, so numbers that are not JSON
// (00, 0x10, 1.) and members the lookups would skip are caught. On success the document is
// rewound; after a fault it must not be read again.
simdjson::error_code check_well_formed(simdjson::ondemand::document& document,
                                       std::string_view text);

// The same for one value inside a document: the value and all it holds, read in full.
simdjson::error_code check_well_formed_value(Value& value);

// True when `token` is one JSON number as the grammar writes it, trailing blanks aside.
bool is_json_number(std::string_view token);

bool is_null(Value& value);

ReadError read_string(Value& value, std::string& out);
ReadError read_bool(Value& value, bool& out);
// An unsigned integer written without fraction or exponent; `expected` is the type word of the
// reason ("u64", "usize").
ReadError read_u64(Value& value, uint64_t& out, std::string_view expected = "u64");

}  // namespace morv::json

// The argument check must agree with a fully validating parser: whatever that parser takes, the
// check takes, and the check takes nothing else but numbers too large for a 64-bit float, which
// that parser refuses and the commands read as floats.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const simdjson::padded_string padded(text);

  simdjson::ondemand::parser on_demand;
  simdjson::ondemand::document document;
  simdjson::error_code ours = on_demand.iterate(padded).get(document);
  if (!ours) ours = morv::json::check_well_formed(document, padded);

  simdjson::dom::parser dom;
  simdjson::dom::element root;
  const simdjson::error_code reference = dom.parse(padded).get(root);

  if (!reference && ours && ours != simdjson::DEPTH_ERROR) __builtin_trap();
  if (!ours && reference && reference != simdjson::NUMBER_ERROR &&
      reference != simdjson::DEPTH_ERROR) {
    __builtin_trap();
  }
  return 0;
}

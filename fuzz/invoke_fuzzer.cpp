// Feeds arbitrary argument texts to the dispatcher. The file commands are left out: their
// bodies would walk whatever path the fuzzer invents; their argument decoding is the same code
// that native_reconcile runs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/invoke.h"

namespace {
struct DroppedEvents : morv::EventSink {
  bool emit(std::string_view, std::string_view) override { return true; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kCommands[] = {"native_reconcile", "get_gpu_info",
                                                   "hash_file "};
  const std::string_view command = kCommands[data[0] % std::size(kCommands)];
  const auto kind = data[0] & 0x80 ? morv::InvokeArgs::Kind::bytes : morv::InvokeArgs::Kind::json;
  const std::string_view args(reinterpret_cast<const char*>(data + 1), size - 1);
  DroppedEvents events;
  auto outcome = morv::invoke_handler(command, {kind, args}, events);
  if (command == "hash_file " && outcome) __builtin_trap();  // an unknown name is never handled
  return 0;
}

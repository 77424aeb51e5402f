/*
 * Gives each of the four file commands a body that answers with an error naming the command, so a
 * call whose arguments decode still fails.
 */
#include "lib/file_commands.h"

// Placeholder bodies until the local file services exist.
namespace morv {

namespace {
// For example, "hash_file" gives "hash_file is not available in this build".
InvokeOutcome not_available(const char* command) {
  return InvokeOutcome::error(std::string(command) + " is not available in this build");
}
}  // namespace

InvokeOutcome scan_local_folder(const std::string&, bool) {
  return not_available("scan_local_folder");
}
InvokeOutcome hash_folder(const std::string&) {
  return not_available("hash_folder");
}
InvokeOutcome hash_file(const std::string&) {
  return not_available("hash_file");
}
InvokeOutcome read_file_bytes(const std::string&, uint64_t, uint64_t) {
  return not_available("read_file_bytes");
}

}  // namespace morv

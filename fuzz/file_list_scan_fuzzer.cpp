// Whatever the in-place list reader takes, the general reader must read to the same lists.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reconciler/file_list_scan.h"

namespace {

// Reads each named list again with the general reader, from a fresh iteration of the same text,
// and requires equal lengths and equal elements in order.
bool same_as_general_reader(std::string_view text, const morv::ScannedFileLists& scanned) {
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::ondemand::document document;
  if (parser.iterate(padded).get(document)) return false;
  for (auto [key, views] :
       {std::pair{"sourceFiles", &scanned.sources}, std::pair{"targetFiles", &scanned.targets}}) {
    morv::json::Value value;
    // Rewinding lets each key be found from the start, whatever order the two members came in.
    document.rewind();
    if (document.find_field(key).get(value)) return false;
    auto list = morv::deserialize_file_metadata_list(value);
    auto* files = std::get_if<std::vector<morv::NativeFileMetadata>>(&list);
    if (!files || files->size() != views->size()) return false;
    for (size_t i = 0; i < files->size(); ++i) {
      // The scanner's entries are cloned into owned metadata so both sides compare as the same
      // type.
      if ((*files)[i] != morv::clone_file_metadata((*views)[i])) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Texts that the in-place scanner refuses are not compared.
  if (auto scanned = morv::scan_file_lists(text, "sourceFiles", "targetFiles")) {
    if (!same_as_general_reader(text, *scanned)) __builtin_trap();
  }
  return 0;
}

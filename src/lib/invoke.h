// The one door from the page to native code: the six commands behind a single handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morv {

// A call's arguments as the shell delivers them: JSON text, or a raw byte payload
// (which no command accepts).
struct InvokeArgs {
  enum class Kind { json, bytes };
  // Readable bytes past the end of `data` that spare the handler a copy of large texts.
  static constexpr size_t kPadding = 64;

  Kind kind = Kind::json;
  std::string_view data;
  bool padded = false;  // true: at least kPadding bytes after `data` may be read
};

// Where a command's events go (the shell's application handle). `emit` returns false when
// the event could not be delivered; commands ignore that.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool emit(std::string_view event, std::string_view payload_json) = 0;
};

// Exactly one outcome per call: a JSON result text, or an error text.
struct InvokeOutcome {
  bool ok = false;
  std::string text;

  static InvokeOutcome result(std::string json) { return {true, std::move(json)}; }
  static InvokeOutcome error(std::string message) { return {false, std::move(message)}; }
};

// Runs `command` to completion on the calling thread. Returns nullopt when the name is none of
// the six; the shell then answers "Command {} not found".
std::optional<InvokeOutcome> invoke_handler(std::string_view command, InvokeArgs args,
                                            EventSink& events);

}  // namespace morv

// The desktop shell: one frameless window with a web view that serves the embedded export
// under the app scheme and carries the page's calls to native code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/app_context.h"
#include "lib/invoke.h"

namespace morv::shell {

using CommandHandler = std::optional<InvokeOutcome> (*)(std::string_view command, InvokeArgs args,
                                                        EventSink& events);

struct ShellState;

class Application {
 public:
  explicit Application(std::unique_ptr<ShellState> state);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop on the calling thread until the window closes, then ends the process
  // with exit code 0.
  [[noreturn]] void run();

 private:
  std::unique_ptr<ShellState> state_;
};

class ApplicationBuilder {
 public:
  // Draws the per-process key that every page call must present.
  ApplicationBuilder();
  ~ApplicationBuilder();

  // Native alert and confirm for the page, and the dialog operations.
  ApplicationBuilder& with_dialogs();
  // Receives every page command that is not one of the shell's own operations.
  ApplicationBuilder& with_command_handler(CommandHandler handler);

  // Opens the window "main" on the start page, or answers why it could not.
  std::variant<std::unique_ptr<Application>, std::string> build(config::AppContext context);

 private:
  std::unique_ptr<ShellState> state_;
};

}  // namespace morv::shell

/*
 * Sets up the logger before anything else, then lets the arguments choose between printing a
 * stored file and the setup dialogue. Exceptions from either road meet in one place, which logs
 * them and pauses before giving code 1. The log is closed after that, so the failure report still
 * reaches it.
 */
#include "cli/program.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "agents/text_file.h"
#include "base/console.h"
#include "base/error.h"
#include "base/log.h"
#include "cli/interactive.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/pause.h"

namespace tessaline {

namespace {

void StartLog() {
  Console& console = Console::Standard();
  std::optional<TerminalColours> colours;
  // The terminal database is read only when colour is on: the credential road
  // runs redirected and must stay cheap.
  if (ColourWanted(::isatty(STDOUT_FILENO), ::isatty(STDERR_FILENO), std::getenv("NO_COLOR"))) {
    colours = LoadTerminalColours(std::getenv("TERM"));
  }
  SetGlobalLogger(std::make_shared<ConsoleLogger>(console, std::move(colours)));
}

int ChooseRoad(std::span<const std::string> args) {
  std::string ignored, path;
  // Both options need an argument after them, but it may be the other option: in
  // "--print-codex-key --credential f" the first takes "--credential" as its ignored value, and
  // the second search still finds "f".
  if (TryGetOption(args, kPrintCodexKeyOption, ignored) && TryGetOption(args, kCredentialOption, path)) {
    return ServeCredential(path);
  }
  return RunInteractive(args);
}

int FailureRoad(const std::exception& failure) {
  LogError(messages::kSetupFailed, failure);
  return WaitForEnterAsync(1);
}

}  // namespace

int ServeCredential(std::string_view path) {
  Console::Standard().Write(ReadAllText(path));
  return 0;
}

int Main(std::span<const std::string> args) {
  StartLog();
  int exit_code;
  try {
    exit_code = ChooseRoad(args);
  } catch (const std::exception& failure) {  // the one handler
    exit_code = FailureRoad(failure);
  } catch (...) {
    exit_code = FailureRoad(Error(ErrorKind::kInvalidOperation, std::string(messages::kUnknownFailure)));
  }
  CloseLog();
  return exit_code;
}

}  // namespace tessaline

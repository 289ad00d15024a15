#include "cli/interactive.h"

#include "cli/base/error.h"

namespace tessaline {

int RunInteractive(std::span<const std::string>) {
  throw Error(ErrorKind::kNotSupported,
              "The interactive setup is not available in this build; only the credential command "
              "(--print-codex-key X --credential PATH) works.");
}

}  // namespace tessaline

#pragma once

#include <span>
#include <string>

namespace tessaline {

/// The setup dialogue: key, key check, catalogue, agent choice and the agent's
/// files. Returns the exit code after the pause; failures propagate.
int RunInteractive(std::span<const std::string> args);

}  // namespace tessaline

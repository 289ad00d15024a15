#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessaline {

/// The whole run: creates the global logger, takes the credential road or the
/// interactive road, reports a failure that escapes either once ("Setup
/// failed."), closes the log and returns the exit code (0 or 1).
int Main(std::span<const std::string> args);

/// The credential command: writes the text of the file at `path` to standard
/// output, nothing before or after it, and returns 0.
int ServeCredential(std::string_view path);

}  // namespace tessaline

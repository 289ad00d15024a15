#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::testing {

struct ProcessResult {
  int exit_code = -1;     // the exit status, or 128 + signal
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
};

struct ProcessOptions {
  std::vector<std::string> args;                         // without the program name
  std::map<std::string, std::optional<std::string>> env;  // overrides; nullopt removes
  std::string input;                                      // standard input, then end of input
  std::string working_directory;                          // empty: the current one
};

/// Runs the built tessaline-setup-cli with pipes on all three standard streams.
ProcessResult RunTool(const ProcessOptions& options);

/// Runs `program` (a path) the same way.
ProcessResult RunProgram(const std::string& program, const ProcessOptions& options);

}  // namespace tessaline::testing

#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::testing {

/// Environment changes: a value sets the variable, nullopt removes it.
using EnvironmentOverrides = std::map<std::string, std::optional<std::string>>;

/// This process's environment with `overrides` applied, as "NAME=value" entries.
std::vector<std::string> MergedEnvironment(const EnvironmentOverrides& overrides);

struct ProcessResult {
  int exit_code = -1;     // the exit status, or 128 + signal
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
  bool timed_out = false; // the time-out ended it
};

struct ProcessOptions {
  std::vector<std::string> args;                         // without the program name
  EnvironmentOverrides env;
  std::string input;                                      // standard input, then end of input
  std::string working_directory;                          // empty: the current one
  /// Zero: none. Otherwise the program runs in a process group of its own, and
  /// the whole group is killed when the time-out passes before its output ends.
  std::chrono::milliseconds timeout{0};
};

/// Runs the built tessaline-setup-cli with pipes on all three standard streams.
ProcessResult RunTool(const ProcessOptions& options);

/// Runs `program` (a path) the same way.
ProcessResult RunProgram(const std::string& program, const ProcessOptions& options);

}  // namespace tessaline::testing

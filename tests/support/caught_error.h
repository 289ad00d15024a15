#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "base/error.h"

namespace tessaline::testing {

/// The Error that `action` raises; fails the test when it raises none.
template <typename Action>
Error CaughtError(Action action) {
  try {
    action();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error was raised";
  return Error(ErrorKind::kIo, "");
}

/// The kind and whole message of a raised Error, compared in one assertion.
struct Failure {
  ErrorKind kind;
  std::string message;

  friend bool operator==(const Failure&, const Failure&) = default;
};

/// Shows a failure in an assertion's report: "FileNotFoundError: \"...\"".
inline void PrintTo(const Failure& failure, std::ostream* out) {
  *out << KindName(failure.kind) << ": " << ::testing::PrintToString(failure.message);
}

/// The kind and message of the Error that `action` raises; none when it raises none.
template <typename Action>
std::optional<Failure> FailureOf(Action action) {
  try {
    action();
  } catch (const Error& error) {
    return Failure{error.kind(), error.message()};
  }
  return std::nullopt;
}

/// What MessageOf gives when the action raised nothing.
inline constexpr const char* kNoFailure = "(no failure)";

/// The message of the Error that `action` raises, or kNoFailure.
template <typename Action>
std::string MessageOf(Action action) {
  std::optional<Failure> failure = FailureOf(action);
  return failure ? failure->message : kNoFailure;
}

}  // namespace tessaline::testing

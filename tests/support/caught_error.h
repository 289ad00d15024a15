#pragma once

#include <gtest/gtest.h>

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

/// What MessageOf gives when the action raised nothing.
inline constexpr const char* kNoFailure = "(no failure)";

/// The message of the Error that `action` raises, or kNoFailure.
template <typename Action>
std::string MessageOf(Action action) {
  try {
    action();
  } catch (const Error& error) {
    return error.message();
  }
  return kNoFailure;
}

}  // namespace tessaline::testing

#pragma once

#include <gtest/gtest.h>

#include "cli/base/error.h"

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

}  // namespace tessaline::testing

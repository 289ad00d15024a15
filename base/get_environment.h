#pragma once

#include <functional>

namespace tessaline {

/// Looks up an environment variable: null when unset. Callers take one so tests
/// can hand in their own environment.
using GetEnvironment = std::function<const char*(const char*)>;

}  // namespace tessaline

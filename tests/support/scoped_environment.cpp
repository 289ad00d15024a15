/*
 * Overrides variables of the process environment and restores them on destruction. Set records a
 * variable's state before its first change, and the destructor applies each record, with nullopt
 * standing for a variable that was unset.
 */
#include "tests/support/scoped_environment.h"

#include <cstdlib>

namespace tessaline::testing {

namespace {

void Apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) Apply(name, value);
}

void ScopedEnvironment::Set(const std::string& name, const std::optional<std::string>& value) {
  // A second Set of the same name must not save the first override as the original.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  Apply(name, value);
}

void ScopedEnvironment::ClearProxyVariables() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "GATEWAY_INTERFACE"}) {
    Set(name, std::nullopt);
  }
}

}  // namespace tessaline::testing

#pragma once

#include <map>
#include <optional>
#include <string>

namespace tessaline::testing {

/// Changes environment variables for one test and puts every one back as it
/// was when the object goes. Not for use while other threads read the environment.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  /// Sets `name` to `value`, or unsets it for none.
  void Set(const std::string& name, const std::optional<std::string>& value);

  /// Unsets every variable that chooses a proxy, so that the machine's own
  /// settings cannot reach a test.
  void ClearProxyVariables();

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tessaline::testing

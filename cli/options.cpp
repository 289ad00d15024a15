/*
 * Looks up an option's value in one forward scan of the arguments.
 */
#include "cli/options.h"

namespace tessaline {

bool TryGetOption(std::span<const std::string> args, std::string_view name, std::string& value) {
  // Comparing `i + 1` avoids `size() - 1`, which would wrap for an empty span.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) {
      value = args[i + 1];
      return true;
    }
  }
  value.clear();
  return false;
}

}  // namespace tessaline

/*
 * Fills numbered placeholders in a single pass from left to right.
 */
#include "base/format.h"

namespace tessaline {

std::string Format(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  text.reserve(pattern.size());
  size_t i = 0;
  while (i < pattern.size()) {
    // The length test comes before the look-ahead reads. Just one digit is accepted, so "{10}"
    // stays as text.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9' &&
        pattern[i + 2] == '}') {
      size_t index = static_cast<size_t>(pattern[i + 1] - '0');
      if (index < values.size()) {
        text += values.begin()[index];
        i += 3;
        continue;
      }
    }
    text += pattern[i++];
  }
  return text;
}

}  // namespace tessaline

#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tessaline {

/// `pattern` with each "{0}" to "{9}" replaced by the value of that number; a
/// number without a value, and every other character, stays as it is. The
/// values are inserted as they are, never searched for placeholders.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace tessaline

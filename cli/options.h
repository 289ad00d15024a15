#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessaline {

inline constexpr std::string_view kPrintCodexKeyOption = "--print-codex-key";
inline constexpr std::string_view kCredentialOption = "--credential";
inline constexpr std::string_view kEndpointOption = "--endpoint";

/// Finds the first argument equal to `name` (whole, case-sensitive) that has an
/// argument after it, and gives that next argument as `value`, whatever it is.
/// An option given as the last argument has no value and is not found; then
/// `value` is "".
bool TryGetOption(std::span<const std::string> args, std::string_view name, std::string& value);

}  // namespace tessaline

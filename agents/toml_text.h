#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

/// The line that opens the managed block `name` in config.toml:
/// "# BEGIN TESSALINE " + name + " MANAGED BLOCK". Never fails.
std::string MarkerStart(std::string_view name);

/// The line that closes every managed block; both blocks share it, so a block
/// runs from its begin marker to the first end marker after it.
constexpr std::string_view MarkerEnd() noexcept { return "# END TESSALINE MANAGED BLOCK"; }

/// `value` as a TOML basic string with its double quotes: each backslash
/// doubled, then each double quote preceded by a backslash, nothing else
/// escaped (a line feed or control character thus gives text that the TOML
/// check refuses). Raises a kArgument Error when `value` is absent.
std::string TomlString(const std::optional<std::string>& value);

/// config.toml text without what an earlier run (or the user) left of the
/// settings this tool owns. Four rules, each applied to the result of the one
/// before and removing every match, left to right and without overlap; only a
/// line feed ends a line:
///  1. from "# BEGIN TESSALINE ROOT MANAGED BLOCK", anywhere, through the first
///     end marker after it, then one carriage return and one line feed if they
///     follow; a begin marker with no end marker after it stays;
///  2. the same for the PROVIDER begin marker;
///  3. a line that begins with `model`, `model_provider`,
///     `model_reasoning_effort` or `model_catalog_json`, then any Unicode white
///     space (line ends included), then "=", through the first line feed after
///     the "=" or to the end of the text;
///  4. a line that is exactly "[model_providers.tessaline]" and ends in LF or
///     CR LF, with everything up to the next line whose first character is "["
///     or to the end of the text.
/// Returns the text unchanged when nothing matches; never trims, never fails.
/// Runs in time linear in the text's length.
std::string RemoveLegacyTessalineSettings(std::string_view text);

}  // namespace tessaline

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

/// The variable's value; none when it is unset (set to "" gives "").
std::optional<std::string> GetEnvironmentVariable(const char* name);

/// HOME when set and not empty, else the user database's home folder of the
/// effective user, else "/"; the empty text when that folder cannot be read.
std::string GetHomeFolder();

/// `folder` and `name` joined: the name alone for an empty folder, directly
/// after a folder ending in "/", else with one "/" between. Nothing is expanded
/// or normalised.
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace tessaline

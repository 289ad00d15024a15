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

/// The running executable's absolute path with every link resolved: what the
/// process's own executable link leads to, else the name the process was
/// started with, resolved against the current folder; none when neither gives
/// an existing file.
std::optional<std::string> GetExecutablePath();

/// GetExecutablePath with its two sources given: `self_link` is the link to
/// the process's executable, `start_name` the name it was started with.
std::optional<std::string> ResolveExecutablePath(const std::string& self_link, const std::string& start_name);

}  // namespace tessaline

#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

namespace tessaline::testing {

/// The permission bits of what `path` names (a link itself, not its target); 0 when nothing is there.
mode_t ModeOf(const std::string& path);

/// Whether `path` names a plain file; a link is not followed.
bool IsRegularFile(const std::string& path);

/// Whether anything is at `path`, a dangling link included.
bool Exists(const std::string& path);

/// Access and modification times that no write of today can give by chance.
inline constexpr struct timespec kOldTimes[2] = {{1'000'000'000, 111'000'000}, {1'100'000'000, 222'000'000}};

/// Gives the file at `path` kOldTimes; fails the test when it cannot.
void SetOldTimes(const std::string& path);

/// Expects kOldTimes on the file at `path`. Check before reading the file: a
/// read may move its access time.
void ExpectOldTimes(const std::string& path);

}  // namespace tessaline::testing

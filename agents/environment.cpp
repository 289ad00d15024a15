#include "agents/environment.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tessaline {

std::optional<std::string> GetEnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

std::string FindHomeFolder() {
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') return value;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry, *found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return std::string(1, '/');
}

// The absolute form of `path` with every link resolved, taken from the current
// folder when relative; none when something on the way does not exist.
std::optional<std::string> RealPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

std::string GetHomeFolder() {
  std::string home = FindHomeFolder();
  return ::access(home.c_str(), R_OK) == 0 ? home : std::string();
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string joined(folder);
  if (!joined.ends_with('/')) joined += '/';
  joined += name;
  return joined;
}

std::optional<std::string> ResolveExecutablePath(const std::string& self_link, const std::string& start_name) {
  // The link names " (deleted)" once the file is gone, which realpath refuses:
  // then the start name is all there is.
  if (std::optional<std::string> path = RealPath(self_link)) return path;
  return RealPath(start_name);
}

std::optional<std::string> GetExecutablePath() {
  // glibc keeps argv[0] as it was at the start, whatever the program did to argv.
  return ResolveExecutablePath("/proc/self/exe", program_invocation_name);
}

}  // namespace tessaline

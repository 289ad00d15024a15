/*
 * Checks how the program finds its own binary: once against the live test process through
 * /proc/self/exe, and once with made-up link and start names inside a temporary folder. Results
 * are compared as strings, so the expected paths are built on a base whose links are already
 * resolved. The second test changes the current folder of the whole process, because relative
 * start names depend on it.
 */
#include "agents/environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::ScopedTempDir;
using testing::WriteFile;

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

TEST(GetExecutablePath, IsTheRunningFileWithoutLinks) {
  std::optional<std::string> path = GetExecutablePath();
  // Has to stop the test on failure, since the lines below dereference the optional.
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->front(), '/');
  EXPECT_EQ(RealPath(*path), *path);
  // Both stat calls follow links, so an equal device and inode pair proves the same file, however
  // the path is spelled.
  struct stat found, running;
  ASSERT_EQ(::stat(path->c_str(), &found), 0);
  ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
  EXPECT_EQ(found.st_dev, running.st_dev);
  EXPECT_EQ(found.st_ino, running.st_ino);
}

TEST(ResolveExecutablePath, LinkFirstThenStartNameFromTheCurrentFolder) {
  ScopedTempDir dir;
  // The temporary folder itself may sit behind a link (/tmp on some systems).
  const std::string base = RealPath(dir.path());
  std::filesystem::create_directories(base + "/real");
  std::filesystem::create_directories(base + "/bin");
  WriteFile(base + "/real/tool", "x");
  WriteFile(base + "/real/other", "y");
  // A relative target counts from the link's own folder: bin/tool leads to bin/../real/tool, and
  // exe-link gets there through bin/tool.
  ASSERT_EQ(::symlink("../real/tool", (base + "/bin/tool").c_str()), 0);
  ASSERT_EQ(::symlink("bin/tool", (base + "/exe-link").c_str()), 0);  // a chain of two links

  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(base);
  const struct {
    const char* name;
    std::string self_link;
    std::string start_name;
    std::optional<std::string> path;
  } kCases[] = {
      {"the link wins", base + "/exe-link", "real/other", base + "/real/tool"},
      {"a relative start name when the link leads nowhere", base + "/gone", "bin/tool", base + "/real/tool"},
      {"an absolute start name", base + "/gone", base + "/./bin/../real/other", base + "/real/other"},
      {"a bare start name is taken from the current folder", "", "exe-link", base + "/real/tool"},
      {"neither gives a file", base + "/gone", "bin/missing", std::nullopt},
      {"nothing at all", "", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResolveExecutablePath(c.self_link, c.start_name), c.path);
  }
  // Later tests in this process share the current folder. The loop uses EXPECT_EQ, which carries
  // on after a mismatch, so this line is still reached.
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace tessaline

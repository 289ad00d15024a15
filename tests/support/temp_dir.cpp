/*
 * Gives tests a folder or a working folder that lasts as long as an object, and reads and writes
 * whole files as bytes.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tessaline::testing {

namespace {

std::string SystemTempFolder() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace

ScopedTempDir::ScopedTempDir() : ScopedTempDir(SystemTempFolder()) {}

ScopedTempDir::ScopedTempDir(const std::string& parent) {
  std::string pattern = parent + "/tessaline-test-XXXXXX";
  // mkdtemp replaces the X's inside `pattern` and returns a pointer into it, so the name is copied
  // before `pattern` goes. On failure path_ is empty and the destructor removes nothing.
  char* made = ::mkdtemp(pattern.data());
  path_ = made ? made : "";
}

ScopedTempDir::~ScopedTempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Tests may leave folders without search permission; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links; without the second test, a link to a folder outside would have
    // that folder's permissions changed.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

ScopedWorkingFolder::ScopedWorkingFolder(const std::string& folder)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(folder);
}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  std::error_code ignored;
  // The error code overload keeps the destructor from throwing when the old folder is gone.
  std::filesystem::current_path(previous_, ignored);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tessaline::testing

#pragma once

#include <filesystem>
#include <string>

namespace tessaline::testing {

/// A fresh folder under the system's temporary folder, removed with its content
/// when the object goes.
class ScopedTempDir {
 public:
  ScopedTempDir();
  /// The same, under `parent` (which must exist) instead.
  explicit ScopedTempDir(const std::string& parent);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Works in `folder` for as long as the object lives, then goes back.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path previous_;
};

/// Writes `bytes` to `path` (created or truncated).
void WriteFile(const std::string& path, const std::string& bytes);
/// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace tessaline::testing

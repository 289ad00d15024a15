#include "agents/file_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"
#include "tests/support/file_status.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::Exists;
using testing::ExpectOldTimes;
using testing::IsRegularFile;
using testing::LockHolder;
using testing::MessageOf;
using testing::ModeOf;
using testing::ReadFile;
using testing::ScopedTempDir;
using testing::SetOldTimes;
using testing::WriteFile;

// A folder on another file system than the test's temporary folder.
class ScopedShmDir {
 public:
  ScopedShmDir() {
    char pattern[] = "/dev/shm/tessaline-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScopedShmDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScopedShmDir(const ScopedShmDir&) = delete;
  ScopedShmDir& operator=(const ScopedShmDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat info_a, info_b;
  return ::stat(a.c_str(), &info_a) == 0 && ::stat(b.c_str(), &info_b) == 0 && info_a.st_dev == info_b.st_dev;
}

TEST(MoveFile, AcrossFileSystemsCopiesBitsAndTimesThenDeletes) {
  ScopedTempDir dir;
  ScopedShmDir other;
  if (other.path().empty() || SameFileSystem(dir.path(), other.path())) {
    GTEST_SKIP() << "no second file system at /dev/shm beside " << dir.path();
  }
  for (bool target_is_link : {false, true}) {
    SCOPED_TRACE(target_is_link);
    const std::string source = other.path() + "/config.json.tmp-1";
    const std::string target = dir.Join("config.json");
    WriteFile(source, "moved text");
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    SetOldTimes(source);
    std::filesystem::remove(target);
    WriteFile(dir.Join("real"), "pointed-to");
    if (target_is_link) {
      ASSERT_EQ(::symlink("real", target.c_str()), 0);
    } else {
      WriteFile(target, "old");
    }

    MoveFile(source, target);

    EXPECT_FALSE(Exists(source));
    EXPECT_TRUE(IsRegularFile(target));
    ExpectOldTimes(target);
    EXPECT_EQ(ReadFile(target), "moved text");
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(ReadFile(dir.Join("real")), "pointed-to");
  }
}

TEST(MoveFile, AcrossFileSystemsHonoursALockOnTheDestination) {
  ScopedTempDir dir;
  ScopedShmDir other;
  if (other.path().empty() || SameFileSystem(dir.path(), other.path())) {
    GTEST_SKIP() << "no second file system at /dev/shm beside " << dir.path();
  }
  const std::string source = other.path() + "/moved";
  const std::string target = dir.Join("target");
  WriteFile(source, "new");
  WriteFile(target, "old");
  LockHolder holder(target, LOCK_SH);
  ASSERT_TRUE(holder.locked());

  EXPECT_EQ(MessageOf([&] { MoveFile(source, target); }),
            "The process cannot access the file '" + target + "' because it is being used by another process.");
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(ReadFile(source), "new");
}

}  // namespace
}  // namespace tessaline

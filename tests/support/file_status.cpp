/*
 * Checks files through lstat, so a link is judged itself. SetOldTimes (flag 0) and ExpectOldTimes
 * (stat) follow links instead, so the pair meets the same file.
 */
#include "tests/support/file_status.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessaline::testing {

mode_t ModeOf(const std::string& path) {
  struct stat info;
  // The mask drops the file type and keeps the set-id and sticky bits: 0100644 becomes 0644.
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

void SetOldTimes(const std::string& path) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), kOldTimes, 0), 0); }

void ExpectOldTimes(const std::string& path) {
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, kOldTimes[0].tv_sec);
  EXPECT_EQ(info.st_atim.tv_nsec, kOldTimes[0].tv_nsec);
  EXPECT_EQ(info.st_mtim.tv_sec, kOldTimes[1].tv_sec);
  EXPECT_EQ(info.st_mtim.tv_nsec, kOldTimes[1].tv_nsec);
}

}  // namespace tessaline::testing

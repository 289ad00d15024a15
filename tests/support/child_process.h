#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace tessaline::testing {

/// Runs `action` in a forked child process and gives the message of the Error
/// it raises there, or kNoFailure. With `unprivileged`, a child running as root
/// first becomes "nobody", so that permission bits apply to it. Resource limits
/// and signals set in the child stay there.
std::string MessageInChild(const std::function<void()>& action, bool unprivileged = false);

/// Another process that holds a flock() of `operation` on the file at `path`
/// until the object goes.
class LockHolder {
 public:
  LockHolder(const std::string& path, int operation);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  /// Whether the other process got the lock.
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace tessaline::testing

/*
 * Forks children that report to the parent through pipes: one sends the message of an Error, the
 * other holds a file lock. The lock child sends one byte, 1 if flock() succeeded, then blocks on a
 * second pipe. Closing that pipe ends it.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/caught_error.h"

namespace tessaline::testing {

std::string MessageInChild(const std::function<void()>& action, bool unprivileged) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string message;
    // Groups change before the user, because giving up root first would make setgid() fail.
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      message = "could not drop privileges";
    } else {
      message = MessageOf(action);
    }
    if (::write(out[1], message.data(), message.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(out[1]);
  std::string message;
  char buffer[512];
  // Reads to end of file before waitpid(), so a message larger than the pipe's capacity cannot
  // leave both processes waiting.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return message;
}

LockHolder::LockHolder(const std::string& path, int operation) {
  int ready[2], release[2];
  if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(path.c_str(), O_RDONLY);
    char ok = fd >= 0 && ::flock(fd, operation) == 0 ? 1 : 0;
    if (::write(ready[1], &ok, 1) != 1) _exit(2);
    char ignored;
    if (::read(release[0], &ignored, 1) < 0) _exit(2);
    _exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char ok = 0;
  locked_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
}

LockHolder::~LockHolder() {
  // Must precede waitpid(): the child's read() returns 0 only once this end closes.
  if (release_ >= 0) ::close(release_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

}  // namespace tessaline::testing

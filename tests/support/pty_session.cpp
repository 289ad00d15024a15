/*
 * Runs the TESSALINE_EXE program on a pseudo-terminal and drives it from the master side. Output
 * enters through ReadSome alone, which appends it to transcript_; WaitFor, WaitForKeyMode and
 * Finish call it while they wait, so text read during one call stays searchable in a later one.
 * waited_ marks the end of the last match, and exit_code_ tells the destructor whether the child
 * is still to be killed and reaped.
 */
#include "tests/support/pty_session.h"

#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>


namespace tessaline::testing {

namespace {
using Clock = std::chrono::steady_clock;
}

PtySession::PtySession(const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env,
                       const std::string& working_directory) {
  // envp and argv point into these strings, so both vectors must be complete before the pointers
  // are taken and must live until execve.
  std::vector<std::string> env_strings = MergedEnvironment(env), arg_strings = {TESSALINE_EXE};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  for (auto& s : arg_strings) argv.push_back(s.data());
  envp.push_back(nullptr);
  argv.push_back(nullptr);

  struct winsize size = {24, 120, 0, 0};
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // The child leaves by _exit, which skips the exit handlers copied from the test process; 126
    // marks a failed chdir and 127 a failed execve.
    if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) _exit(126);
    ::execve(TESSALINE_EXE, argv.data(), envp.data());
    _exit(127);
  }
}

PtySession::~PtySession() {
  if (pid_ > 0 && exit_code_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

bool PtySession::ReadSome(std::chrono::milliseconds timeout) {
  pollfd p = {master_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  char buffer[4096];
  ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO: the program has closed the terminal
  transcript_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool PtySession::WaitFor(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Each search starts behind the previous match: waiting twice for "ok" in "ok ok" moves
    // waited_ to 2, then to 5.
    size_t at = transcript_.find(text, waited_);
    if (at != std::string::npos) {
      waited_ = at + text.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !ReadSome(left)) return false;
  }
}

bool PtySession::WaitForKeyMode(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (struct termios t; Clock::now() < deadline;) {
    // The master side reports the settings of the terminal the program uses.
    if (::tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON) == 0 && (t.c_lflag & ECHO) == 0) return true;
    // Reading meanwhile keeps a program that writes a lot from blocking on a full terminal buffer
    // before it changes the mode.
    ReadSome(std::chrono::milliseconds(1));
  }
  return false;
}

bool PtySession::InLineMode() const {
  struct termios t;
  return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0;
}

void PtySession::Type(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n <= 0) return;
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

int PtySession::Finish(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!ReadSome(std::min(left, std::chrono::milliseconds(200)))) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Output written just before the exit may still be buffered, so it is drained into the
        // transcript first.
        while (ReadSome(std::chrono::milliseconds(0))) {
        }
        // A child ended by SIGKILL, signal 9, gives 137.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
    }
  }
  return -1;
}

}  // namespace tessaline::testing

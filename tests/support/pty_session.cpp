#include "tests/support/pty_session.h"

#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>


namespace tessaline::testing {

namespace {
using Clock = std::chrono::steady_clock;

// Runs the program as the foreground job of this process, the session's
// leader, and reports its pid and each of its wait statuses on `reports`.
// A session leader's own group is orphaned, and the kernel drops the stop
// signals of an orphaned group: only a job under a shell can be stopped.
[[noreturn]] void RunAsJob(char* const argv[], char* const envp[], int reports) {
  ::signal(SIGTTOU, SIG_IGN);  // handing the terminal over from the background
  pid_t program = ::fork();
  if (program == 0) {
    ::close(reports);
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    ::execve(TESSALINE_EXE, argv, envp);
    _exit(127);
  }
  // Both sides set the group and the foreground, whichever runs first.
  ::setpgid(program, program);
  ::tcsetpgrp(STDIN_FILENO, program);
  if (::write(reports, &program, sizeof program) != sizeof program) _exit(1);
  for (int status;;) {
    if (::waitpid(program, &status, WUNTRACED) != program) _exit(1);
    if (::write(reports, &status, sizeof status) != sizeof status) _exit(1);
    if (!WIFSTOPPED(status)) _exit(0);
  }
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& env,
                       const std::string& working_directory, Control control) {
  std::vector<std::string> env_strings = MergedEnvironment(env), arg_strings = {TESSALINE_EXE};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  for (auto& s : arg_strings) argv.push_back(s.data());
  envp.push_back(nullptr);
  argv.push_back(nullptr);

  int reports[2] = {-1, -1};
  if (control == Control::kUnderShell && ::pipe2(reports, O_CLOEXEC) != 0) return;
  struct winsize size = {24, 120, 0, 0};
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // A program that dies by SIGQUIT leaves no core file in the test's folder.
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) _exit(126);
    if (control == Control::kUnderShell) RunAsJob(argv.data(), envp.data(), reports[1]);
    ::execve(TESSALINE_EXE, argv.data(), envp.data());
    _exit(127);
  }
  program_ = pid_;
  if (control == Control::kUnderShell) {
    ::close(reports[1]);
    reports_ = reports[0];
    std::optional<int> program = ReportedStatus(std::chrono::seconds(20));
    program_ = program ? *program : -1;
  }
}

PtySession::~PtySession() {
  if (pid_ > 0 && exit_code_ < 0) {
    if (program_ > 0 && program_ != pid_ && !ended_) ::kill(program_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (reports_ >= 0) ::close(reports_);
}

std::optional<int> PtySession::ReportedStatus(std::chrono::milliseconds timeout) {
  pollfd p = {reports_, POLLIN, 0};
  int value;
  // Each report is one write below PIPE_BUF, so it arrives whole.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1 || ::read(reports_, &value, sizeof value) != sizeof value) {
    return std::nullopt;
  }
  return value;
}

int PtySession::ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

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

bool PtySession::WaitForInputTaken(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The input queue is the slave side's; opened here only to look at it.
  const char* name = ::ptsname(master_);
  int slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (slave < 0) return false;
  bool taken = false;
  for (int queued = 0; !taken && Clock::now() < deadline;) {
    taken = ::ioctl(slave, FIONREAD, &queued) == 0 && queued == 0;
    if (!taken) ReadSome(std::chrono::milliseconds(1));
  }
  ::close(slave);
  return taken;
}

void PtySession::Signal(int signal_number) {
  if (program_ > 0) ::kill(program_, signal_number);
}

int PtySession::WaitForStop(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (reports_ >= 0 && !ended_ && Clock::now() < deadline) {
    if (std::optional<int> status = ReportedStatus(std::chrono::milliseconds(0))) {
      if (WIFSTOPPED(*status)) return WSTOPSIG(*status);
      ended_ = true;
      exit_code_ = ExitCode(*status);
      ::waitpid(pid_, nullptr, 0);
      return 0;
    }
    ReadSome(std::chrono::milliseconds(10));
  }
  return 0;
}

int PtySession::Finish(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (ended_) return exit_code_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!ReadSome(std::min(left, std::chrono::milliseconds(200)))) {
      int status = 0;
      if (reports_ >= 0) {
        // Under a shell the program's status comes from the shell; stops are passed over.
        std::optional<int> reported = ReportedStatus(std::chrono::milliseconds(0));
        if (!reported || WIFSTOPPED(*reported)) continue;
        status = *reported;
        ::waitpid(pid_, nullptr, 0);
      } else if (::waitpid(pid_, &status, WNOHANG) != pid_) {
        continue;
      }
      while (ReadSome(std::chrono::milliseconds(0))) {
      }
      ended_ = true;
      exit_code_ = ExitCode(status);
      return exit_code_;
    }
  }
  return -1;
}

}  // namespace tessaline::testing

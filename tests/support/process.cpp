/*
 * Runs a program to its end and collects its output, feeding standard input and draining both
 * output pipes in one poll loop so that no full pipe can block the pair. MergedEnvironment
 * supplies the child's environment, and RunTool is RunProgram with the built tool's path.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessaline::testing {

std::vector<std::string> MergedEnvironment(const EnvironmentOverrides& overrides) {
  // The map leaves one entry for each name, sorted; of duplicates the last counts.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  for (const auto& [name, value] : overrides) {
    if (value) env[name] = *value; else env.erase(name);
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

ProcessResult RunTool(const ProcessOptions& options) { return RunProgram(TESSALINE_EXE, options); }

ProcessResult RunProgram(const std::string& program, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
  std::vector<std::string> env_strings = MergedEnvironment(options.env);
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv points into these strings, as envp does into env_strings, so both vectors must be
  // complete before their pointers are taken and must outlive the fork.
  std::vector<std::string> args = {program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (options.timeout.count() > 0) ::setpgid(0, 0);
    // A relative program path is resolved by execve after this change of folder.
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) _exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    // The program could not be started; 126 above means that its folder could not be entered.
    _exit(127);
  }
  // In both processes, so that a kill at the time-out cannot come before it.
  if (options.timeout.count() > 0) ::setpgid(pid, pid);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);

  ProcessResult result;
  size_t written = 0;
  int in_fd = in[1];
  if (options.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    int wait_ms = -1;
    if (options.timeout.count() > 0) {
      // The cast drops fractions, so less than one millisecond left counts as time up.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // The group: a hung agent's helpers may hold the pipes open too.
        ::kill(-pid, SIGKILL);
        // Output read so far stays in the result. The exit code is then 137 (128 + 9) if SIGKILL
        // ended the program, or its own status if it had already ended while a helper held the
        // pipes.
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (::poll(fds, n, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = ::write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Closing gives the program its end of input. A failed write, as when the program has
        // closed its input, drops the rest.
        if (w < 0 || written == options.input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      // An end or an error closes this stream alone; the loop goes on until both are closed.
      if (r <= 0) {
        ::close(fds[i].fd);
        (fds[i].fd == out[0] ? out_open : err_open) = false;
      } else {
        (fds[i].fd == out[0] ? result.out : result.err).append(buffer, static_cast<size_t>(r));
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_open) ::close(out[0]);
  if (err_open) ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace tessaline::testing

// Start-up of the whole process: from fork to the key prompt of the
// interactive road, beside the whole credential road. The prompt must come
// within twice the credential road's time.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// main sets this before it runs the benchmarks, because a registered benchmark function receives
// only its State.
std::string g_key_file;

void CredentialRoad(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child's three standard streams go to /dev/null, so nothing it prints lands in the
      // benchmark's report.
      int null_fd = ::open("/dev/null", O_RDWR);
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      ::execl(TESSALINE_EXE, TESSALINE_EXE, "--print-codex-key", "--credential", g_key_file.c_str(), nullptr);
      // Reached only when execl fails. The status 127 then makes the parent's check below report
      // the failure.
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("credential road failed");
  }
}
BENCHMARK(CredentialRoad)->UseRealTime()->Unit(benchmark::kMicrosecond);

void UpToKeyPrompt(benchmark::State& state) {
  const std::string prompt = "Tessaline API key: ";
  for (auto _ : state) {
    int master = -1;
    // The child gets a pseudo-terminal as its standard streams, and the parent reads what it
    // prints through master.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::execl(TESSALINE_EXE, TESSALINE_EXE, nullptr);
      _exit(127);
    }
    std::string seen;
    // One read may bring only part of the prompt, so the pieces are gathered and the whole text is
    // searched each time.
    while (seen.find(prompt) == std::string::npos) {
      pollfd p = {master, POLLIN, 0};
      char buffer[256];
      // A wait of 5 seconds without output becomes -1, so silence, a read error and end of output
      // all leave by the same branch.
      ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::read(master, buffer, sizeof buffer) : -1;
      if (n <= 0) {
        state.SkipWithError("no key prompt");
        break;
      }
      seen.append(buffer, static_cast<size_t>(n));
    }
    // Ending the child and reaping it are kept out of the measured time.
    state.PauseTiming();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    state.ResumeTiming();
  }
}
BENCHMARK(UpToKeyPrompt)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  char path[] = "/tmp/tessaline-startup-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, "sk-tessaline-0123456789abcdefghijklmnopq", 40) != 40) return 1;
  ::close(fd);
  g_key_file = path;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(path);
  return 0;
}

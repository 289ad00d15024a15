// Start-up of the whole process: from fork to the key prompt of the
// interactive road, beside the whole credential road. The prompt must come
// within twice the credential road's time. The two alternate run by run, in
// random order within each pair, so that the drift of a shared machine falls
// on both alike; the figure is the ratio of their medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// main sets this before it runs the benchmarks, because a registered benchmark function receives
// only its State.
std::string g_key_file;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Seconds from fork to the exit of a served credential request; none when it fails.
std::optional<double> CredentialRoad() {
  Clock::time_point start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    ::execl(TESSALINE_EXE, TESSALINE_EXE, "--print-codex-key", "--credential", g_key_file.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double seconds = SecondsSince(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return seconds;
}

/// Seconds from fork to the whole key prompt on a terminal; none when it does not come.
std::optional<double> UpToKeyPrompt() {
  const std::string prompt = "Tessaline API key: ";
  Clock::time_point start = Clock::now();
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execl(TESSALINE_EXE, TESSALINE_EXE, nullptr);
    _exit(127);
  }
  std::string seen;
  std::optional<double> seconds;
  while (!seconds) {
    pollfd p = {master, POLLIN, 0};
    char buffer[256];
    ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::read(master, buffer, sizeof buffer) : -1;
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find(prompt) != std::string::npos) seconds = SecondsSince(start);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return seconds;
}

double Median(std::vector<double> values) {
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

/// One iteration runs both roads once; the time is the pair's.
void KeyPromptBesideCredentialRoad(benchmark::State& state) {
  std::mt19937 random(std::random_device{}());
  std::bernoulli_distribution prompt_first(0.5);
  std::vector<double> credential_times;
  std::vector<double> prompt_times;
  for (auto _ : state) {
    std::optional<double> credential;
    std::optional<double> prompt;
    if (prompt_first(random)) {
      prompt = UpToKeyPrompt();
      credential = CredentialRoad();
    } else {
      credential = CredentialRoad();
      prompt = UpToKeyPrompt();
    }
    if (!credential || !prompt) {
      state.SkipWithError(credential ? "no key prompt" : "credential road failed");
      return;
    }
    credential_times.push_back(*credential);
    prompt_times.push_back(*prompt);
    state.SetIterationTime(*credential + *prompt);
  }
  double credential_median = Median(credential_times);
  double prompt_median = Median(prompt_times);
  state.counters["credential_road_us"] = credential_median * 1e6;
  state.counters["key_prompt_us"] = prompt_median * 1e6;
  state.counters["ratio"] = prompt_median / credential_median;  // target <= 2
}
BENCHMARK(KeyPromptBesideCredentialRoad)->UseManualTime()->Unit(benchmark::kMicrosecond);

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

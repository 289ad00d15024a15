// The run without the network: decode the catalogue, then the OpenCode writer
// and the Codex writer into a temporary home, for growing catalogues. The time
// must grow linearly: t(100k) / t(10k) at most 12.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "agents/codex_writer.h"
#include "agents/opencode_writer.h"
#include "gateway/api_json.h"

namespace {

// Every tenth model carries hints for one of the three OpenCode providers, so
// the provider walks see the whole list before their 12 are found late.
std::string Catalogue(int count) {
  static const char* kProviders[] = {"tessaline", "tessaline-oaic", "tessaline-anth"};
  std::string body = "{\"object\":\"list\",\"data\":[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    std::string n = std::to_string(i);
    body += "{\"id\":\"model-" + n + "\",\"display_name\":\"Model " + n +
            "\",\"context_window\":200000,\"max_output_tokens\":32000";
    if (i % 10 == 9) {
      body += ",\"tessaline\":{\"opencode_provider_id\":\"" + std::string(kProviders[i % 3]) +
              "\",\"opencode_npm\":\"@ai-sdk/openai-compatible\",\"opencode_model_id\":\"m" + n +
              "\",\"input_modalities\":[\"text\",\"image\"],\"output_modalities\":[\"text\"]}";
    }
    body += '}';
  }
  return body + "]}";
}

void Pipeline(benchmark::State& state) {
  const std::string body = Catalogue(static_cast<int>(state.range(0)));
  char pattern[] = "/tmp/tessaline-pipeline-XXXXXX";
  const std::string home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("CODEX_HOME", (home + "/.codex").c_str(), 1);
  {
    std::optional<tessaline::ModelsResponse> check = tessaline::DecodeModelsResponse(body);
    if (!check || check->Data->size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("catalogue did not decode");
      return;
    }
  }
  // Each run in a process of its own, as the tool runs: repeated runs in one
  // process would reuse freed memory for small catalogues but not for large
  // ones (glibc maps big blocks afresh), which measures the allocator.
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::optional<tessaline::ModelsResponse> response = tessaline::DecodeModelsResponse(body);
      const tessaline::ModelList& models = *response->Data;
      tessaline::ConfigureOpenCodeAsync("https://gateway.example", "sk-bench", models);
      tessaline::ConfigureCodexAsync("https://gateway.example", "sk-bench", models, *models.front());
      _exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the run failed");
  }
  state.SetComplexityN(state.range(0));
  std::filesystem::remove_all(home);
}
BENCHMARK(Pipeline)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

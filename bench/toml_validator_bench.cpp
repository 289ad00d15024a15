// ValidateToml on a generated config.toml of about 1 MB, beside toml++'s
// toml::parse and Python's tomllib.loads (bench/toml_python_peer.py) on the
// same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "agents/toml_validator.h"
#include "tests/support/codex_config_text.h"

#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)
#include <toml++/toml.h>
#endif

namespace {

// A Codex-like config.toml: the managed blocks, then many profiles, provider
// and server tables with strings, numbers, arrays, inline tables, arrays of
// tables and comments, until the text reaches `target` bytes. TOML 1.0 only,
// so that every peer reads it.
std::string GenerateConfig(size_t target) {
  // Root keys have to stand before the first table header: TOML would count a key written after
  // one as part of that table.
  std::string text = tessaline::testing::CodexRootBlock() +
      "\n\n"
      "approval_policy = \"on-request\"\n"
      "sandbox_mode = \"workspace-write\"\n\n";
  // The size is tested only between rounds, so the text ends with a complete group of tables and
  // may run past the target by part of one round. The index in the names keeps every header
  // distinct, since TOML refuses a table defined twice.
  for (int i = 0; text.size() < target; ++i) {
    std::string n = std::to_string(i);
    text += "# Profile " + n + ": tuned for the \"fast\" road, see notes below.\n";
    text += "[profiles.p" + n + "]\n";
    text += "model = \"model-" + n + "\"\n";
    text += "model_reasoning_effort = \"high\"  # or \"low\"\n";
    text += "temperature = 0." + std::to_string(i % 10) + "5\n";
    text += "max_tokens = " + std::to_string(1000 + i * 7) + "\n";
    text += "enabled = " + std::string(i % 2 ? "true" : "false") + "\n";
    // The day stays between 10 and 27, so it has two digits and exists in June: i = 17 gives 27, i
    // = 18 gives 10 again.
    text += "updated = 2024-06-" + std::to_string(10 + i % 18) + "T12:30:00Z\n";
    // The doubled backslashes leave single ones in the text. In the double-quoted string the
    // parser must decode \n, while the single-quoted one keeps \d as it is; between double quotes
    // that would be an invalid escape.
    text += "stop = [\"\\n\\n\", \"END\", 'literal \\d+']\n";
    text += "env = { HOME = \"/home/user\", PATH = \"/usr/bin:/bin\", LEVEL = " + n + " }\n\n";
    text += "[model_providers.prov" + n + "]\n";
    text += "name = \"Provider " + n + " \\u00e9\"\n";
    text += "base_url = \"https://gateway-" + n + ".example.com/v1\"\n";
    text += "wire_api = \"responses\"\n";
    text += "http_headers = { \"X-Team\" = \"core\", \"X-Trace\" = \"on\" }\n";
    text += "retries = [1, 2, 4, 8, 16]\n\n";
    text += "[[mcp_servers.s" + n + ".tools]]\n";
    text += "command = '/opt/tools/bin/server-" + n + "'\n";
    text += "args = [\n  \"--port\", \"" + std::to_string(8000 + i % 1000) + "\",  # listen here\n  \"--verbose\",\n]\n";
    text += "description = \"\"\"\nServes tool " + n + ".\nSecond line with \"quotes\".\"\"\"\n\n";
  }
  return text;
}

const std::string& Config() {
  // Built on the first call and then shared. The benchmarks call this before their timed loops, so
  // generating the text is not measured.
  static const std::string text = GenerateConfig(1 << 20);
  return text;
}

void BM_ValidateToml(benchmark::State& state) {
  const std::string& text = Config();
  tessaline::ValidateToml(text);  // a refusal would end the run here
  for (auto _ : state) {
    tessaline::ValidateToml(text);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidateToml)->Unit(benchmark::kMillisecond);

#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)
void BM_TomlPlusPlusParse(benchmark::State& state) {
  const std::string& text = Config();
  if (toml::parse(text).empty()) state.SkipWithError("toml++ read nothing");
  for (auto _ : state) {
    // Declared inside the loop, so the time covers destroying the table as well as parsing.
    toml::table table = toml::parse(text);
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TomlPlusPlusParse)->Unit(benchmark::kMillisecond);
#endif

// The peer script times tomllib.loads itself, so Python's start-up is left out.
void BM_PythonTomllib(benchmark::State& state) {
  const std::string& text = Config();
  std::string dir(__FILE__);
  // "bench/x.cpp" leaves "bench/". Without a slash, npos + 1 wraps to 0 and the whole name goes,
  // so the script is looked for in the current directory.
  dir.erase(dir.rfind('/') + 1);
  char path[] = "/tmp/toml_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("cannot write the text for python3");
    return;
  }
  close(fd);
  const std::string command = "python3 '" + dir + "toml_python_peer.py' " + path + " 3";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    // The figure is read before pclose, which waits for the script and gives its exit status; a
    // failing status rejects a figure already read.
    if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1 || pclose(pipe) != 0 || seconds <= 0) {
      state.SkipWithError("python3 with tomllib did not run");
      // Leaves only the loop, so that the temporary file is still removed below.
      break;
    }
    state.SetIterationTime(seconds);
  }
  std::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PythonTomllib)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Removal of earlier settings from config.toml text: an ordinary file at three
// sizes (the time should grow linearly) and hostile texts of 1 MB, each of
// which should cost no more than about the ordinary 1 MB file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agents/toml_text.h"
#include "tests/support/codex_config_text.h"

namespace {

constexpr size_t kMegabyte = 1 << 20;

std::string Repeat(std::string_view piece, size_t size) {
  std::string text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  return text;
}

// The writer's earlier output around a user's config with profiles and
// servers: the managed blocks, and between them more lines that the removal
// takes out (a key line in a profile, an earlier provider table).
const std::string kOrdinaryPiece = tessaline::testing::CodexConfigText(
    "approval_policy = \"on-request\"\n"
    "sandbox_mode = \"workspace-write\"\n"
    "\n"
    "[profiles.review]\n"
    "model = \"o3\"\n"
    "model_reasoning_summary = \"detailed\"\n"
    "  model_verbosity = \"high\"\n"
    "\n"
    "[mcp_servers.docs]\r\n"
    "command = \"npx\"\r\n"
    "args = [\"-y\", \"@example/docs-server\", \"--port\", \"4000\"]\r\n"
    "env = { \"API_TOKEN\" = \"placeholder\", \"LOG_LEVEL\" = \"info\" }\r\n"
    "\r\n"
    "# A comment about the provider that follows.\n"
    "[model_providers.tessaline]\n"
    "name = \"Tessaline\"\n"
    "base_url = \"https://gateway.example/v1\"\n"
    "\n"
    "[tui]\n"
    "notifications = [\"agent-turn-complete\", \"approval-requested\"]") + "\n";

struct HostileInput {
  const char* name;
  std::string text;
  bool all_removed;  // otherwise nothing is
};

const std::vector<HostileInput>& HostileInputs() {
  static const std::vector<HostileInput> inputs = {
      {"begin_markers_without_end",
       Repeat("# BEGIN TESSALINE ROOT MANAGED BLOCK\n# BEGIN TESSALINE PROVIDER MANAGED BLOCK\n", kMegabyte), false},
      // One provider header; thousands more follow, but no line starts with "[".
      {"provider_headers_no_bracket_line",
       "[model_providers.tessaline]\n" + Repeat(" [model_providers.tessaline]\nname = 1\n", kMegabyte), true},
      {"provider_headers_repeated", Repeat("[model_providers.tessaline]\nname = 1\n", kMegabyte), true},
      // One 1 MB line that holds every trigger, none at a line start.
      {"one_line",
       "x = \"" + Repeat("# BEGIN TESSALINE ROOT MANAGED BLOCK [model_providers.tessaline]\rmodel = 1 ", kMegabyte) +
           "\"",
       false},
      // Key lines whose white space runs into the next key line, never to "=".
      {"key_gaps_without_equals", Repeat("model \t\n\nmodel_provider\n  \n", kMegabyte), false},
      {"key_gaps_unicode", Repeat("model\u00a0\u3000\n", kMegabyte), false},
      {"short_m_lines", Repeat("m\n", kMegabyte), false},
      {"short_bracket_lines", Repeat("[\n", kMegabyte), false},
      {"empty_lines", std::string(kMegabyte, '\n'), false},
      {"hashes", std::string(kMegabyte, '#'), false},
  };
  return inputs;
}

void BM_Ordinary(benchmark::State& state) {
  const std::string text = Repeat(kOrdinaryPiece, static_cast<size_t>(state.range(0)) * 1024);
  // The pieces are removed from independently.
  const std::string kept_piece = tessaline::RemoveLegacyTessalineSettings(kOrdinaryPiece);
  if (kept_piece.size() >= kOrdinaryPiece.size() ||
      tessaline::RemoveLegacyTessalineSettings(text) != Repeat(kept_piece, text.size() / kOrdinaryPiece.size() * kept_piece.size())) {
    std::fprintf(stderr, "ordinary input: wrong result\n");
    std::abort();
  }
  for (auto _ : state) benchmark::DoNotOptimize(tessaline::RemoveLegacyTessalineSettings(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Ordinary)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

void BM_Hostile(benchmark::State& state) {
  const HostileInput& input = HostileInputs()[static_cast<size_t>(state.range(0))];
  const std::string kept = tessaline::RemoveLegacyTessalineSettings(input.text);
  if (input.all_removed ? !kept.empty() : kept != input.text) {
    std::fprintf(stderr, "%s: wrong result\n", input.name);
    std::abort();
  }
  for (auto _ : state) benchmark::DoNotOptimize(tessaline::RemoveLegacyTessalineSettings(input.text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.text.size()));
  state.SetLabel(input.name);
}
BENCHMARK(BM_Hostile)->DenseRange(0, static_cast<int>(HostileInputs().size()) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

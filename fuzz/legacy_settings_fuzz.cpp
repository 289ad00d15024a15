// Fuzzes the removal of earlier settings from config.toml text.
//
// Checked on every input:
//  - the result only loses characters: it is never longer than the input and
//    is the input with parts cut out (a subsequence of it);
//  - text without any marker, root key or provider header comes back unchanged;
//  - the frame that the Codex writer puts around the kept text comes off again:
//    removal on ROOT block + "\n\n" + kept + "\n\n" + PROVIDER block + "\n"
//    gives "\n" + kept + "\n\n".
// The last holds only for a kept text that removal leaves alone, that holds no
// marker text of its own and that does not end in the provider header: a begin
// marker in it would run to the new blocks' end marker, and a trailing header
// gains a line feed from the frame. Removal is not idempotent in general:
// taking out "model = 1\n" from "model\nmodel = 1\n= 2" joins "model\n= 2"
// into a new key line, and trimming can bring a key to the start of a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/toml_text.h"
#include "base/unicode.h"
#include "tests/support/codex_config_text.h"

namespace {

using tessaline::MarkerEnd;
using tessaline::RemoveLegacyTessalineSettings;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  size_t i = 0;
  for (char c : whole) {
    if (i < part.size() && part[i] == c) ++i;
  }
  return i == part.size();
}

bool HasMarkerText(std::string_view text) {
  return text.find("# BEGIN TESSALINE ") != std::string_view::npos ||
         text.find(MarkerEnd()) != std::string_view::npos;
}

std::string Frame(std::string_view kept) {
  using tessaline::testing::Quoted;
  static const tessaline::testing::CodexConfigValues kValues = {
      .model = Quoted("gpt-5"),
      .catalogue = Quoted("/h/.codex/tessaline-models-cache.json"),
      .base_url = Quoted("https://g.example/v1"),
      .command = Quoted("/bin/t"),
      .credential = Quoted("/h/.codex/tessaline-credentials"),
  };
  return tessaline::testing::CodexConfigText(kept, kValues);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string removed = RemoveLegacyTessalineSettings(input);
  Check(removed.size() <= input.size());
  Check(IsSubsequence(removed, input));
  if (input.find("# BEGIN TESSALINE ") == std::string_view::npos && input.find("model") == std::string_view::npos &&
      input.find("[model_providers.tessaline]") == std::string_view::npos) {
    Check(removed == input);
  }

  const std::string_view kept = tessaline::TrimWhiteSpace(removed);
  const bool ends_in_header =
      kept == "[model_providers.tessaline]" || kept.ends_with("\n[model_providers.tessaline]");
  if (!HasMarkerText(kept) && !ends_in_header && RemoveLegacyTessalineSettings(kept) == kept) {
    std::string framed_result = "\n";
    framed_result.append(kept).append("\n\n");
    Check(RemoveLegacyTessalineSettings(Frame(kept)) == framed_result);
  }
  return 0;
}

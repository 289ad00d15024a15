#pragma once

// The config.toml text that the Codex writer builds, for the tests, the fuzz
// target and the benchmark that need it byte for byte. Header-only, so that
// targets outside the test executable can include it.

#include <string>
#include <string_view>

namespace tessaline::testing {

/// `value` between double quotes as it stands: for values without `"` or `\`.
inline std::string Quoted(std::string_view value) {
  std::string quoted(1, '"');
  quoted += value;
  quoted += '"';
  return quoted;
}

/// What varies in the written text. Each value is TOML text, quoted and
/// escaped as it stands in the file.
struct CodexConfigValues {
  std::string model = Quoted("gpt-5");
  std::string catalogue = Quoted("/home/user/.codex/tessaline-models-cache.json");
  std::string base_url = Quoted("https://gateway.example/v1");
  std::string command = Quoted("/usr/local/bin/tessaline-setup-cli");
  std::string credential = Quoted("/home/user/.codex/tessaline-credentials");
};

/// The ROOT block from its begin marker to its end marker, without a line end after it.
inline std::string CodexRootBlock(const CodexConfigValues& values = {}) {
  return "# BEGIN TESSALINE ROOT MANAGED BLOCK\n"
         "model = " + values.model + "\n"
         "model_provider = \"tessaline\"\n"
         "model_reasoning_effort = \"medium\"\n"
         "model_catalog_json = " + values.catalogue + "\n"
         "# END TESSALINE MANAGED BLOCK";
}

/// The PROVIDER block from its begin marker to its end marker, without a line end after it.
inline std::string CodexProviderBlock(const CodexConfigValues& values = {}) {
  return "# BEGIN TESSALINE PROVIDER MANAGED BLOCK\n"
         "[model_providers.tessaline]\n"
         "name = \"Tessaline\"\n"
         "base_url = " + values.base_url + "\n"
         "wire_api = \"responses\"\n"
         "\n"
         "[model_providers.tessaline.auth]\n"
         "command = " + values.command + "\n"
         "args = [\"--print-codex-key\", \"--credential\", " + values.credential + "]\n"
         "# END TESSALINE MANAGED BLOCK";
}

/// The whole file: the ROOT block (lines 1-6), a blank line, `kept` (the
/// user's settings) from line 8 on, a blank line, the PROVIDER block, a line end.
inline std::string CodexConfigText(std::string_view kept, const CodexConfigValues& values = {}) {
  std::string text = CodexRootBlock(values);
  text += "\n\n";
  text += kept;
  text += "\n\n";
  text += CodexProviderBlock(values);
  text += "\n";
  return text;
}

}  // namespace tessaline::testing

#include "agents/codex_writer.h"

#include <string_view>

#include "agents/atomic_file.h"
#include "agents/codex_catalogue.h"
#include "agents/environment.h"
#include "agents/file_system.h"
#include "agents/messages.h"
#include "agents/text_file.h"
#include "agents/toml_text.h"
#include "agents/toml_validator.h"
#include "base/error.h"
#include "base/unicode.h"

namespace tessaline {

namespace {

constexpr std::string_view kCredentialFileName = "tessaline-credentials";
constexpr std::string_view kConfigFileName = "config.toml";
constexpr std::string_view kCatalogueFileName = "tessaline-models-cache.json";

struct CodexPaths {
  std::string credential;
  std::string config;
  std::string catalogue;
};

CodexPaths FormCodexPaths() {
  // Set to "" still counts: the bare file names then fail at the first write.
  std::optional<std::string> codex_home = GetEnvironmentVariable("CODEX_HOME");
  const std::string folder = codex_home ? *codex_home : JoinPath(GetHomeFolder(), ".codex");
  return {JoinPath(folder, kCredentialFileName), JoinPath(folder, kConfigFileName),
          JoinPath(folder, kCatalogueFileName)};
}

// Its keys must be top-level keys, so this block always opens the file.
std::string RootBlock(const TessalineModel& default_model, const CodexPaths& paths) {
  std::string block = MarkerStart("ROOT");
  block += "\nmodel = ";
  block += TomlString(default_model.Id);
  block += "\nmodel_provider = \"tessaline\"";
  block += "\nmodel_reasoning_effort = \"medium\"";
  block += "\nmodel_catalog_json = ";
  block += TomlString(paths.catalogue);
  block += '\n';
  block += MarkerEnd();
  return block;
}

std::string ProviderBlock(const std::string& endpoint, const CodexPaths& paths,
                          const ExecutablePathLookup& executable_path) {
  std::string block = MarkerStart("PROVIDER");
  block += "\n[model_providers.tessaline]";
  block += "\nname = \"Tessaline\"";
  block += "\nbase_url = ";
  block += TomlString(endpoint + "/v1");
  block += "\nwire_api = \"responses\"";
  block += "\n";
  block += "\n[model_providers.tessaline.auth]";
  block += "\ncommand = ";
  std::optional<std::string> executable = executable_path();
  if (!executable) throw Error(ErrorKind::kInvalidOperation, std::string(agents_messages::kNoExecutablePath));
  block += TomlString(executable);
  block += "\nargs = [\"--print-codex-key\", \"--credential\", ";
  block += TomlString(paths.credential);
  block += "]\n";
  block += MarkerEnd();
  return block;
}

std::string ReadExistingConfig(const std::string& path) {
  // A folder there is no configuration; a dangling link is, and its read fails.
  return FileExists(path) ? ReadAllText(path) : std::string();
}

}  // namespace

void ConfigureCodexAsync(const std::string& endpoint, const std::string& key, const ModelList& models,
                         const TessalineModel& default_model) {
  ConfigureCodexAsync(endpoint, key, models, default_model, GetExecutablePath);
}

void ConfigureCodexAsync(const std::string& endpoint, const std::string& key, const ModelList& models,
                         const TessalineModel& default_model, const ExecutablePathLookup& executable_path) {
  // The catalogue file needs every entry; refusing here keeps a half-done setup off the disk.
  RequireAllModels(models);
  const CodexPaths paths = FormCodexPaths();

  AtomicWriteAsync(paths.credential, key, /*owner_only=*/true);

  const std::string root = RootBlock(default_model, paths);
  const std::string provider = ProviderBlock(endpoint, paths, executable_path);
  const std::string kept(TrimWhiteSpace(RemoveLegacyTessalineSettings(ReadExistingConfig(paths.config))));

  std::string config;
  config.reserve(root.size() + kept.size() + provider.size() + 5);
  config += root;
  config += "\n\n";
  config += kept;
  config += "\n\n";
  config += provider;
  config += '\n';

  // Checked whole, the user's kept lines included, so that Codex never meets a file it cannot read.
  ValidateToml(config);
  AtomicWriteAsync(paths.config, config, /*owner_only=*/false);

  AtomicWriteAsync(paths.catalogue, CreateCodexModelCatalogue(models), /*owner_only=*/false);
}

}  // namespace tessaline

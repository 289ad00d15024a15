#include "agents/opencode_writer.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "agents/atomic_file.h"
#include "agents/environment.h"
#include "agents/file_system.h"
#include "agents/json_file.h"
#include "agents/json_writer.h"
#include "agents/modalities.h"
#include "base/unicode.h"

namespace tessaline {
namespace {

// Tried in this order; each names a provider of the configuration file, the
// models whose metadata points to it, and its key-store entry.
constexpr std::string_view kProviderIds[] = {"tessaline", "tessaline-oaic", "tessaline-anth"};

// The most models that one provider entry lists.
constexpr size_t kMaxModelsPerProvider = 12;

// XDG base folder when set to something, else `fallback` under the home folder.
std::string BaseFolder(const char* variable, std::initializer_list<std::string_view> fallback) {
  std::optional<std::string> value = GetEnvironmentVariable(variable);
  if (value && !value->empty()) return *value;
  std::string folder = GetHomeFolder();
  for (std::string_view name : fallback) folder = JoinPath(folder, name);
  return folder;
}

bool Qualifies(const TessalineModel& model, std::string_view id) {
  if (!model.Tessaline) return false;
  const TessalineMetadata& metadata = *model.Tessaline;
  return metadata.OpenCodeProviderId && *metadata.OpenCodeProviderId == id && metadata.OpenCodeModelId &&
         !IsBlank(*metadata.OpenCodeModelId);
}

// The modalities OpenCode accepts; it refuses the whole file for any other.
constexpr std::string_view kOpenCodeModalities[] = {"text", "audio", "image", "video", "pdf"};

JsonObject ProviderModelEntry(const TessalineModel& model) {
  JsonObject modalities;
  modalities.Set("input", KnownModalities(model.Tessaline->InputModalities, kOpenCodeModalities));
  modalities.Set("output", KnownModalities(model.Tessaline->OutputModalities, kOpenCodeModalities));
  JsonObject entry;
  // OpenCode refuses the whole file for a null name.
  if (const std::optional<std::string>& name = DisplayNameOf(model)) entry.Set("name", JsonValue::String(*name));
  entry.Set("modalities", std::move(modalities));
  return entry;
}

JsonObject KeyStoreEntry(const std::string& key) {
  JsonObject entry;
  entry.Set("type", JsonValue::String("api"));
  entry.Set("key", JsonValue::String(key));
  return entry;
}

}  // namespace

std::string GetOpenCodeConfigDirectory() {
  return JoinPath(BaseFolder("XDG_CONFIG_HOME", {".config"}), "opencode");
}

std::string GetOpenCodeDataDirectory() {
  return JoinPath(BaseFolder("XDG_DATA_HOME", {".local", "share"}), "opencode");
}

std::optional<JsonObject> CreateOpenCodeProvider(std::string_view id, std::string_view endpoint,
                                                 const ModelList& models) {
  std::vector<const TessalineModel*> selected;
  for (size_t i = 0; i < models.size() && selected.size() < kMaxModelsPerProvider; ++i) {
    const TessalineModel& model = RequireModel(models, i);
    if (Qualifies(model, id)) selected.push_back(&model);
  }
  if (selected.empty()) return std::nullopt;

  // A repeated model id keeps the first one's place with the later one's entry.
  JsonObject provider_models;
  for (const TessalineModel* model : selected) {
    provider_models.Set(*model->Tessaline->OpenCodeModelId, ProviderModelEntry(*model));
  }
  JsonObject options;
  options.Set("baseURL", JsonValue::String(std::string(endpoint) + "/v1"));
  JsonObject provider;
  // OpenCode refuses a null "npm"; without the member it takes its
  // OpenAI-compatible package.
  if (const std::optional<std::string>& npm = selected.front()->Tessaline->OpenCodeNpm) {
    provider.Set("npm", JsonValue::String(*npm));
  }
  provider.Set("name", JsonValue::String("Tessaline"));
  provider.Set("options", std::move(options));
  provider.Set("models", std::move(provider_models));
  return provider;
}

void ConfigureOpenCodeAsync(const std::string& endpoint, const std::string& key, const ModelList& models) {
  const std::string config_folder = GetOpenCodeConfigDirectory();
  std::string config_path = JoinPath(config_folder, "opencode.jsonc");
  if (!FileExists(config_path)) config_path = JoinPath(config_folder, "opencode.json");
  const std::string key_store_path = JoinPath(GetOpenCodeDataDirectory(), "auth.json");

  JsonObject config = ReadJsonObjectAsync(config_path);
  JsonValue* existing = config.Find("provider");
  JsonObject& providers =
      (existing != nullptr && existing->IsObject() ? *existing : config.Set("provider", JsonObject())).AsObject();
  std::vector<std::string_view> configured;
  for (std::string_view id : kProviderIds) {
    if (std::optional<JsonObject> provider = CreateOpenCodeProvider(id, endpoint, models)) {
      providers.Set(id, std::move(*provider));
      configured.push_back(id);
    }
  }
  // The walks stop at 12 models a provider; an absent entry beyond them must
  // still stop the run before the first file is written.
  RequireAllModels(models);

  JsonObject key_store = ReadJsonObjectAsync(key_store_path);
  for (std::string_view id : configured) key_store.Set(id, KeyStoreEntry(key));

  AtomicWriteAsync(config_path, WriteIndentedJson(config), /*owner_only=*/false);
  AtomicWriteAsync(key_store_path, WriteIndentedJson(key_store), /*owner_only=*/true);
}

}  // namespace tessaline

#include "agents/codex_catalogue.h"

#include <optional>
#include <string>
#include <string_view>

#include "agents/json_writer.h"
#include "agents/modalities.h"

namespace tessaline {
namespace {

struct ReasoningLevel {
  const char* effort;
  const char* description;
};

// Codex offers these efforts in its picker; "medium" is also what config.toml
// sets as model_reasoning_effort.
constexpr ReasoningLevel kReasoningLevels[] = {
    {"low", "Fast"},
    {"medium", "Balanced"},
    {"high", "Deep"},
    {"xhigh", "Maximum"},
};

JsonArray ReasoningLevels() {
  JsonArray levels;
  for (const ReasoningLevel& level : kReasoningLevels) {
    JsonObject entry;
    entry.Set("effort", JsonValue::String(level.effort));
    entry.Set("description", JsonValue::String(level.description));
    levels.Add(std::move(entry));
  }
  return levels;
}

// The input modalities Codex knows; it refuses the whole file for any other.
constexpr std::string_view kCodexModalities[] = {"text", "image"};

// Stands for the list of a model without metadata.
const std::optional<TextList> kNoList;

JsonObject TruncationPolicy() {
  JsonObject policy;
  policy.Set("mode", JsonValue::String("bytes"));
  policy.Set("limit", JsonValue::Number(10000));
  return policy;
}

}  // namespace

std::optional<JsonObject> CreateCodexModelEntry(const TessalineModel& model, int32_t position) {
  // Codex refuses the whole file for a null slug, so such a model is left out.
  if (!model.Id) return std::nullopt;
  JsonObject entry;
  entry.Set("slug", JsonValue::String(*model.Id));
  entry.Set("display_name", JsonValue::String(*DisplayNameOf(model)));
  entry.Set("default_reasoning_level", JsonValue::String("medium"));
  entry.Set("supported_reasoning_levels", ReasoningLevels());
  entry.Set("shell_type", JsonValue::String("shell_command"));
  entry.Set("visibility", JsonValue::String("list"));
  entry.Set("supported_in_api", JsonValue::Boolean(true));
  entry.Set("priority", JsonValue::Number(position + 1));
  entry.Set("supports_reasoning_summaries", JsonValue::Boolean(true));
  entry.Set("default_reasoning_summary", JsonValue::String("auto"));
  entry.Set("supports_parallel_tool_calls", JsonValue::Boolean(true));
  entry.Set("input_modalities",
            KnownModalities(model.Tessaline ? model.Tessaline->InputModalities : kNoList, kCodexModalities));
  // Codex refuses a catalogue entry that lacks any of these.
  entry.Set("base_instructions", JsonValue::String(""));
  entry.Set("support_verbosity", JsonValue::Boolean(false));
  entry.Set("truncation_policy", TruncationPolicy());
  entry.Set("experimental_supported_tools", JsonArray());
  return entry;
}

std::string CreateCodexModelCatalogue(const ModelList& models) {
  // Entry by entry rather than one document: a catalogue of 100,000 models
  // stays as cheap per model as one of 1,000.
  IndentedJsonStream stream;
  stream.OpenObject();
  stream.OpenArray("models");
  for (size_t i = 0; i < models.size(); ++i) {
    if (std::optional<JsonObject> entry = CreateCodexModelEntry(RequireModel(models, i), static_cast<int32_t>(i))) {
      stream.Add(*entry);
    }
  }
  stream.Close();
  stream.Close();
  return stream.Take();
}

}  // namespace tessaline

#include "agents/codex_catalogue.h"

#include <optional>

#include "agents/json_writer.h"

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

// The gateway's input modalities that Codex knows, or just "text" when it sent
// none. Codex refuses the whole file for any other element, null included.
JsonArray InputModalities(const TessalineModel& model) {
  JsonArray modalities;
  if (model.Tessaline && model.Tessaline->InputModalities) {
    for (const std::optional<std::string>& modality : *model.Tessaline->InputModalities) {
      if (modality && (*modality == "text" || *modality == "image")) modalities.Add(JsonValue::String(*modality));
    }
  } else {
    modalities.Add(JsonValue::String("text"));
  }
  return modalities;
}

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
  entry.Set("input_modalities", InputModalities(model));
  // Codex refuses a catalogue entry that lacks any of these.
  entry.Set("base_instructions", JsonValue::String(""));
  entry.Set("support_verbosity", JsonValue::Boolean(false));
  entry.Set("truncation_policy", TruncationPolicy());
  entry.Set("experimental_supported_tools", JsonArray());
  return entry;
}

std::string CreateCodexModelCatalogue(const ModelList& models) {
  // Entry by entry rather than one document: a catalogue of 100,000 models
  // stays as cheap per model as one of 1,000. Each entry's text is shifted to
  // its depth; no line break can occur inside a string, since they are escaped.
  std::string text = "{\n  \"models\": [";
  bool first = true;
  for (size_t i = 0; i < models.size(); ++i) {
    std::optional<JsonObject> entry = CreateCodexModelEntry(RequireModel(models, i), static_cast<int32_t>(i));
    if (!entry) continue;
    text += first ? "\n    " : ",\n    ";
    first = false;
    for (char c : WriteIndentedJson(*entry)) {
      text += c;
      if (c == '\n') text += "    ";
    }
  }
  text += first ? "]\n}" : "\n  ]\n}";
  return text;
}

}  // namespace tessaline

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

JsonValue OptionalString(const std::optional<std::string>& text) {
  return text ? JsonValue::String(*text) : JsonValue::Null();
}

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

// The gateway's input modalities as sent, or just "text" when it sent none.
JsonArray InputModalities(const TessalineModel& model) {
  JsonArray modalities;
  if (model.Tessaline && model.Tessaline->InputModalities) {
    for (const std::optional<std::string>& modality : *model.Tessaline->InputModalities) {
      modalities.Add(OptionalString(modality));
    }
  } else {
    modalities.Add(JsonValue::String("text"));
  }
  return modalities;
}

}  // namespace

JsonObject CreateCodexModelEntry(const TessalineModel& model, int32_t position) {
  JsonObject entry;
  entry.Set("slug", OptionalString(model.Id));
  entry.Set("display_name", OptionalString(DisplayNameOf(model)));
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
  return entry;
}

std::string CreateCodexModelCatalogue(const ModelList& models) {
  if (models.empty()) return "{\n  \"models\": []\n}";
  // Entry by entry rather than one document: a catalogue of 100,000 models
  // stays as cheap per model as one of 1,000. Each entry's text is shifted to
  // its depth; no line break can occur inside a string, since they are escaped.
  std::string text = "{\n  \"models\": [\n";
  for (size_t i = 0; i < models.size(); ++i) {
    std::string entry = WriteIndentedJson(CreateCodexModelEntry(RequireModel(models, i), static_cast<int32_t>(i)));
    text += "    ";
    for (char c : entry) {
      text += c;
      if (c == '\n') text += "    ";
    }
    text += i + 1 < models.size() ? ",\n" : "\n";
  }
  text += "  ]\n}";
  return text;
}

}  // namespace tessaline

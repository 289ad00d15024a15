#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaline {

/// A list of texts from the catalogue; an element is absent where it held null.
using TextList = std::vector<std::optional<std::string>>;

/// The gateway's hints for configuring agents ("tessaline" of a model entry).
struct TessalineMetadata {
  std::optional<std::string> OpenCodeProviderId;  // "opencode_provider_id"
  std::optional<std::string> OpenCodeNpm;         // "opencode_npm"
  std::optional<std::string> OpenCodeModelId;     // "opencode_model_id"
  std::optional<TextList> InputModalities;        // "input_modalities"
  std::optional<TextList> OutputModalities;       // "output_modalities"
};

/// One model of the gateway's catalogue.
struct TessalineModel {
  /// The empty text when the member was missing, absent when it was null.
  std::optional<std::string> Id = std::string();   // "id"
  std::optional<std::string> DisplayName;          // "display_name"
  std::optional<int32_t> ContextWindow;            // "context_window"
  std::optional<int32_t> MaxInputTokens;           // "max_input_tokens"
  std::optional<int32_t> MaxOutputTokens;          // "max_output_tokens"
  std::optional<TessalineMetadata> Tessaline;      // "tessaline"
};

/// The models in the gateway's order; an entry is absent where "data" held null.
using ModelList = std::vector<std::optional<TessalineModel>>;

/// The catalogue answer of "v1/models".
struct ModelsResponse {
  std::optional<ModelList> Data = ModelList();     // "data"
};

/// `DisplayName` unless it is absent (an empty one counts), otherwise `Id`.
const std::optional<std::string>& DisplayNameOf(const TessalineModel& model);

/// The model at `index` of the list. No part of the program can use an absent
/// entry, so meeting one raises an error naming its place in "data".
const TessalineModel& RequireModel(const ModelList& models, size_t index);

/// Raises the same error when any entry of the list is absent, so that a writer
/// can refuse the list before it writes its first file.
void RequireAllModels(const ModelList& models);

}  // namespace tessaline

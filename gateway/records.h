#pragma once

#include <cstdint>
#include <memory>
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

/// One entry of the model list: a model, or absent where "data" held null.
/// Reads like std::optional<TessalineModel>, but keeps the model on the heap,
/// so that an absent entry costs one pointer: "null," is only 5 bytes of text,
/// and a catalogue of them must not need many times its size in memory.
class ModelEntry {
 public:
  /// Absent.
  ModelEntry() = default;
  /// Absent; implicit, as std::optional's, so that lists can be written as
  /// {model, std::nullopt}.
  ModelEntry(std::nullopt_t) {}
  /// Holds `model`; implicit for the same reason.
  ModelEntry(TessalineModel model);
  /// A copy holds a model of its own.
  ModelEntry(const ModelEntry& other);
  ModelEntry& operator=(const ModelEntry& other);
  ModelEntry(ModelEntry&&) noexcept = default;
  ModelEntry& operator=(ModelEntry&&) noexcept = default;
  ~ModelEntry();

  /// True when a model is held.
  bool has_value() const { return model_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  /// The model held; only when has_value().
  const TessalineModel& operator*() const { return *model_; }
  TessalineModel& operator*() { return *model_; }
  const TessalineModel* operator->() const { return model_.get(); }
  TessalineModel* operator->() { return model_.get(); }

  /// Replaces what is held with a model of the defaults, and returns it.
  TessalineModel& emplace();
  /// Makes the entry absent.
  void reset() { model_.reset(); }

  /// True when the entry is absent.
  friend bool operator==(const ModelEntry& entry, std::nullopt_t) { return !entry; }

 private:
  std::unique_ptr<TessalineModel> model_;
};

/// The models in the gateway's order; an entry is absent where "data" held null.
using ModelList = std::vector<ModelEntry>;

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

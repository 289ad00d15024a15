#include "gateway/records.h"

#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "gateway/messages.h"

namespace tessaline {

ModelEntry::ModelEntry(TessalineModel model) : model_(std::make_unique<TessalineModel>(std::move(model))) {}

ModelEntry::ModelEntry(const ModelEntry& other)
    : model_(other.model_ ? std::make_unique<TessalineModel>(*other.model_) : nullptr) {}

ModelEntry& ModelEntry::operator=(const ModelEntry& other) {
  if (this != &other) *this = ModelEntry(other);
  return *this;
}

ModelEntry::~ModelEntry() = default;

TessalineModel& ModelEntry::emplace() {
  model_ = std::make_unique<TessalineModel>();
  return *model_;
}

const std::optional<std::string>& DisplayNameOf(const TessalineModel& model) {
  return model.DisplayName ? model.DisplayName : model.Id;
}

const TessalineModel& RequireModel(const ModelList& models, size_t index) {
  const ModelEntry& entry = models.at(index);
  if (!entry) {
    throw Error(ErrorKind::kInvalidOperation, Format(gateway_messages::kEmptyModelEntry, {std::to_string(index)}));
  }
  return *entry;
}

void RequireAllModels(const ModelList& models) {
  for (size_t i = 0; i < models.size(); ++i) RequireModel(models, i);
}

}  // namespace tessaline

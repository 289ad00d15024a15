#include "gateway/records.h"

#include "base/error.h"

namespace tessaline {

const std::optional<std::string>& DisplayNameOf(const TessalineModel& model) {
  return model.DisplayName ? model.DisplayName : model.Id;
}

const TessalineModel& RequireModel(const ModelList& models, size_t index) {
  const std::optional<TessalineModel>& entry = models.at(index);
  if (!entry) {
    throw Error(ErrorKind::kInvalidOperation,
                "The model catalogue holds an empty entry (null) at $.data[" + std::to_string(index) +
                    "]; the setup cannot use it.");
  }
  return *entry;
}

void RequireAllModels(const ModelList& models) {
  for (size_t i = 0; i < models.size(); ++i) RequireModel(models, i);
}

}  // namespace tessaline

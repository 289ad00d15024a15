/*
 * Filters an optional list of modality names against the names the caller accepts.
 */
#include "agents/modalities.h"

#include <algorithm>
#include <string>

namespace tessaline {

JsonArray KnownModalities(const std::optional<TextList>& list, std::span<const std::string_view> known) {
  JsonArray modalities;
  if (!list) {
    modalities.Add(JsonValue::String("text"));
    return modalities;
  }
  for (const std::optional<std::string>& modality : *list) {
    // The null test comes first because dereferencing an empty optional is undefined.
    if (modality && std::find(known.begin(), known.end(), *modality) != known.end()) {
      modalities.Add(JsonValue::String(*modality));
    }
  }
  return modalities;
}

}  // namespace tessaline

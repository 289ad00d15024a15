#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "agents/json_document.h"
#include "gateway/records.h"

namespace tessaline {

/// A new array of the elements of `list` that equal one of `known` exactly, in
/// the list's order (null and other elements dropped, so an empty list gives
/// []), or ["text"] when there is no list.
JsonArray KnownModalities(const std::optional<TextList>& list, std::span<const std::string_view> known);

}  // namespace tessaline

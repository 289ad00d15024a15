#pragma once

#include <optional>
#include <string_view>

#include "gateway/records.h"

namespace tessaline {

/// Decodes the body of the catalogue answer (strict JSON, a leading UTF-8
/// byte-order mark skipped) by the fixed table `ApiJsonContext`. Gives none for
/// the literal null. Raises an Error of kind kJson whose message ends with
/// " Path: <json path> | LineNumber: <n> | BytePositionInLine: <n>.".
std::optional<ModelsResponse> DecodeModelsResponse(std::string_view body);

}  // namespace tessaline

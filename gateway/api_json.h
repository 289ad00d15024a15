#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "gateway/records.h"

namespace tessaline {

/// Decodes the body of the catalogue answer (strict JSON, a leading UTF-8
/// byte-order mark skipped) by the fixed table `ApiJsonContext`. Gives none for
/// the literal null. Raises an Error of kind kJson whose message ends with
/// " Path: <json path> | LineNumber: <n> | BytePositionInLine: <n>.".
/// The records it builds may take 3 bytes of memory for each byte of the body,
/// or `kDecodeAllowanceBytes` when that is more; an answer that needs more is
/// refused as soon as the count passes that.
std::optional<ModelsResponse> DecodeModelsResponse(std::string_view body);

/// The memory that a decoding's records may always take, so that a catalogue
/// of many short entries still decodes.
inline constexpr size_t kDecodeAllowanceBytes = size_t{32} << 20;

/// DecodeModelsResponse with `allowance_bytes` in place of
/// `kDecodeAllowanceBytes`. `peak_bytes` receives the most memory that the
/// records were counted to take at once, also when the decoding fails (then
/// with the refused charge, which was never allocated).
std::optional<ModelsResponse> DecodeModelsResponse(std::string_view body, size_t allowance_bytes,
                                                   size_t& peak_bytes);

}  // namespace tessaline

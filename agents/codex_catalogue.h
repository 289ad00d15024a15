#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agents/json_document.h"
#include "gateway/records.h"

namespace tessaline {

/// The text of Codex's model-catalogue file for `models`: an object whose one
/// member "models" holds CreateCodexModelEntry of every model in list order
/// (models without an Id give none), in the indented JSON text form. Raises the
/// error of RequireModel when an entry of the list is absent.
std::string CreateCodexModelCatalogue(const ModelList& models);

/// A new catalogue entry for `model` at the 0-based `position` of the list
/// (from 0 to INT32_MAX - 1), or nothing when its Id is absent:
/// "slug", "display_name", "default_reasoning_level", "supported_reasoning_levels",
/// "shell_type", "visibility", "supported_in_api", "priority" (position + 1),
/// "supports_reasoning_summaries", "default_reasoning_summary",
/// "supports_parallel_tool_calls", "input_modalities" (only "text" and "image"
/// of the list, or ["text"] without one), "base_instructions" (""),
/// "support_verbosity" (false), "truncation_policy" ({"mode": "bytes",
/// "limit": 10000}) and "experimental_supported_tools" ([]), in that order.
std::optional<JsonObject> CreateCodexModelEntry(const TessalineModel& model, int32_t position);

}  // namespace tessaline

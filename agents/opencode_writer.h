#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agents/json_document.h"
#include "gateway/records.h"

namespace tessaline {

/// OpenCode's configuration folder: XDG_CONFIG_HOME when set and not empty
/// (taken verbatim), otherwise the home folder's ".config", joined with
/// "opencode". Reads the environment on every call; tests and creates nothing.
std::string GetOpenCodeConfigDirectory();

/// OpenCode's data folder: XDG_DATA_HOME when set and not empty (verbatim),
/// otherwise the home folder's ".local" then "share", joined with "opencode".
/// Reads the environment on every call; tests and creates nothing.
std::string GetOpenCodeDataDirectory();

/// A new provider entry for the provider `id` ("npm" when the first selected
/// model has one, "name", "options" with "baseURL" = endpoint + "/v1", "models"),
/// built from the first 12 models whose metadata names `id` exactly as OpenCode
/// provider and holds a model id that is not blank; nothing when no model
/// qualifies. A model entry has "name" when the model has a display name, and
/// "modalities" whose "input" and "output" keep only text, audio, image, video
/// and pdf of the lists (["text"] without a list). The walk stops at the 12th
/// qualifying model; an absent entry met before that raises RequireModel's error.
std::optional<JsonObject> CreateOpenCodeProvider(std::string_view id, std::string_view endpoint,
                                                 const ModelList& models);

/// Puts the provider entries of "tessaline", "tessaline-oaic" and
/// "tessaline-anth" that `models` gives into the "provider" object of
/// OpenCode's configuration file ("opencode.jsonc" when there is one, else
/// "opencode.json") and a key-store entry {"type": "api", "key": key} for each
/// of them into "auth.json" of the data folder, keeping every other member of
/// both files. Reads the configuration file, then the key store, then writes the
/// configuration file and last the key store (owner-only). Stops at the first
/// failure; nothing is written when a read fails or `models` has an absent entry.
void ConfigureOpenCodeAsync(const std::string& endpoint, const std::string& key, const ModelList& models);

}  // namespace tessaline

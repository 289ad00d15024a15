#pragma once

#include <functional>
#include <optional>
#include <string>

#include "gateway/records.h"

namespace tessaline {

/// Gives the running executable's full path, or none when it is unavailable.
using ExecutablePathLookup = std::function<std::optional<std::string>()>;

/// Sets up Codex to use the gateway at `endpoint`. In the Codex folder
/// (CODEX_HOME whenever it is set, even to "", else the home folder's ".codex")
/// it writes, in this order: "tessaline-credentials" holding `key` as typed
/// (owner-only); "config.toml" with a ROOT block on top (`default_model` as the
/// model, the "tessaline" provider, the catalogue file), the user's other
/// settings in between and a PROVIDER block at the end, whose credential
/// command runs this executable with "--print-codex-key", "--credential" and
/// the credential file's path; and "tessaline-models-cache.json" listing
/// `models`. The new config.toml is checked as TOML before it is written.
/// Refuses a list with an absent entry before it writes anything. The first
/// failure ends the call; what earlier steps wrote stays.
void ConfigureCodexAsync(const std::string& endpoint, const std::string& key, const ModelList& models,
                         const TessalineModel& default_model);

/// ConfigureCodexAsync with the executable's path taken from
/// `executable_path`, asked once, when the credential command's line is built.
void ConfigureCodexAsync(const std::string& endpoint, const std::string& key, const ModelList& models,
                         const TessalineModel& default_model, const ExecutablePathLookup& executable_path);

}  // namespace tessaline

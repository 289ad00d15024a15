/*
 * Takes a user from the endpoint and key to a written agent configuration. The endpoint is settled
 * before the key is asked for, and a client built from both checks the key and fetches the models;
 * no agent is configured until both steps succeed. A blank key, a refused key or an empty model
 * list ends in the pause with code 1, while exceptions pass to the caller.
 */
#include "cli/interactive.h"

#include "agents/codex_writer.h"
#include "agents/opencode_writer.h"
#include "base/console.h"
#include "base/log.h"
#include "base/unicode.h"
#include "cli/dialogue.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/pause.h"
#include "gateway/gateway_client.h"
#include "gateway/http_client.h"

namespace tessaline {

namespace {

constexpr std::string_view kDefaultEndpoint = "https://gateway.tessaline.ai";

std::string ChooseEndpoint(std::span<const std::string> args) {
  std::string endpoint;
  // Only a missing option brings in the default; an empty value that was given is kept.
  if (!TryGetOption(args, kEndpointOption, endpoint)) endpoint = kDefaultEndpoint;
  while (endpoint.ends_with('/')) endpoint.pop_back();
  return endpoint;
}

// Steps that need the client. The client outlives the pause on every normal
// end; a failure releases it on its way to the failure road.
int ConfigureWithClient(Console& console, HttpClient& client, const std::string& endpoint,
                        const std::string& key) {
  if (!ValidateKeyAsync(client)) return WaitForEnterAsync(1);
  ModelList models = GetModelsAsync(client);
  if (models.empty()) {
    LogError(messages::kNoModels);
    return WaitForEnterAsync(1);
  }
  console.Write(messages::kAgentPrompt);
  std::optional<std::string> answer = console.ReadLine();
  // Any answer but "2", the end of input included, configures OpenCode.
  if (answer && TrimWhiteSpace(*answer) == "2") {
    const TessalineModel& default_model = PromptForModel(console, models);
    ConfigureCodexAsync(endpoint, key, models, default_model);
  } else {
    ConfigureOpenCodeAsync(endpoint, key, models);
  }
  LogInformation(messages::kSetupCompleted);
  return WaitForEnterAsync(0);
}

}  // namespace

int RunInteractive(std::span<const std::string> args) {
  Console& console = Console::Standard();
  const std::string endpoint = ChooseEndpoint(args);
  console.Write(messages::kKeyPrompt);
  const std::string key = ReadMasked(console);
  // The entry echoes nothing, not even Enter, so the cursor is still on the prompt's line.
  console.Write("\n");
  if (IsBlank(key)) {
    LogError(messages::kApiKeyRequired);
    return WaitForEnterAsync(1);
  }
  HttpClient client(endpoint, key);
  return ConfigureWithClient(console, client, endpoint, key);
}

}  // namespace tessaline

/*
 * Holds the fixed wording of the dialogue and its failure reports as compile-time string views, so
 * naming one copies and allocates nothing. Code that needs an owned string, such as an Error
 * message, has to build a std::string from the constant.
 */
#pragma once

#include <string_view>

namespace tessaline::messages {

// What the dialogue shows, in one place (prompts are written without a line end).
inline constexpr std::string_view kKeyPrompt = "Tessaline API key: ";
inline constexpr std::string_view kAgentPrompt = "Configure (1) OpenCode or (2) Codex [1]: ";
inline constexpr std::string_view kModelListHeader = "Available Tessaline models:";
inline constexpr std::string_view kModelPrompt = "Codex default model [1]: ";
inline constexpr std::string_view kPause = "Press Enter to exit.";

inline constexpr std::string_view kApiKeyRequired = "An API key is required.";
inline constexpr std::string_view kNoModels = "Tessaline returned no models.";
inline constexpr std::string_view kSetupCompleted = "Tessaline setup completed.";
inline constexpr std::string_view kSetupFailed = "Setup failed.";

inline constexpr std::string_view kNoConsole =
    "Cannot read keys when the application has no console or when console input has been redirected; "
    "read characters instead.";
inline constexpr std::string_view kTerminalClosed = "The terminal closed while the API key was being read.";
// Stands in for a message when the thrown value is not a std::exception and so has none to report.
inline constexpr std::string_view kUnknownFailure = "An unknown failure occurred.";

}  // namespace tessaline::messages

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/records.h"

namespace tessaline {

class Console;

/// Reads the API key from the console's input, which must be a terminal, one
/// key at a time with echo off, showing nothing. Enter ends it, Backspace
/// removes the last character, control characters and special keys are
/// dropped. Nothing after the Enter key is read. Echo stays off from before
/// the first key to the end of the entry; a signal that ends or stops the
/// program puts the terminal's settings back first, and a continued entry
/// turns echo off again before it reads on.
std::string ReadMasked(Console& console);

/// Lists the models, asks "Codex default model [1]: " and gives the chosen one;
/// the first model for any answer that is not a listed number.
const TessalineModel& PromptForModel(Console& console, const ModelList& models);

/// The answer as a 32-bit decimal integer: white space around it, one sign
/// directly before the digits, ASCII digits only. None for anything else.
std::optional<int32_t> ParseInt32(std::string_view text);

}  // namespace tessaline

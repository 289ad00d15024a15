#pragma once

#include <string>

#include "agents/json_document.h"

namespace tessaline {

/// The indented JSON text of `value`: two blanks per level, "\n" line ends,
/// ": " after a name, {} and [] for empty ones, no line end after the last
/// bracket. Strings are escaped so that the text is pure ASCII: \b \t \n \f \r
/// and \\ as such; " & ' + < > ` , the other control characters, U+007F and
/// every character from U+0080 on as \uXXXX (upper-case hex, UTF-16 code units,
/// so a surrogate pair above U+FFFF); invalid UTF-8 as \uFFFD. Numbers are
/// written as their text, members in their order (repeated names included).
std::string WriteIndentedJson(const JsonValue& value);
std::string WriteIndentedJson(const JsonObject& object);

}  // namespace tessaline

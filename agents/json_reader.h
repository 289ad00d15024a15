#pragma once

#include <string_view>

#include "agents/json_document.h"

namespace tessaline {

/// The deepest nesting of objects and arrays that the reader accepts; the
/// top-level value is the first level.
inline constexpr int kMaxJsonDepth = 64;

/// Parses `text`, UTF-8, as one JSON value (RFC 8259) that may hold "//" and
/// "/*" comments wherever white space may stand, except between a member name
/// and its colon, and one trailing comma in each object and array. Repeated
/// member names are kept (see JsonObject). Escapes are resolved; a lone
/// surrogate escape and invalid UTF-8 inside a string become U+FFFD. Numbers
/// keep their text.
///
/// Raises Error(kJson) for the first syntax error; its message ends with
/// " LineNumber: <line> | BytePositionInLine: <byte>.", both 0-based (lines
/// counted by line feeds, bytes within the line), pointing at the offending
/// byte or, when the text ended too early, at its end.
JsonValue ParseJsonWithComments(std::string_view text);

}  // namespace tessaline

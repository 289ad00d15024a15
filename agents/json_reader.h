#pragma once

#include <string_view>

#include "agents/json_document.h"

namespace tessaline {

/// Parses `text`, UTF-8, as one JSON value (RFC 8259) that may hold "//" and
/// "/*" comments wherever white space may stand, except between a member name
/// and its colon, and one trailing comma in each object and array. Repeated
/// member names are kept (see JsonObject). Escapes are resolved; a lone
/// surrogate escape and invalid UTF-8 inside a string become U+FFFD. Numbers
/// keep their text.
///
/// Raises Error(kJson) for the first syntax error; its message ends with
/// " LineNumber: <line> | BytePositionInLine: <byte>.", both 0-based: lines
/// are counted by line feeds, bytes from the last line feed. The position is
/// that of the offending byte (a character that cannot stand there, shown in
/// the message as itself or as 0xHH; the '/' that begins no comment; the
/// bracket of a 65th level; the first byte of U+2028 or U+2029 in a "//"
/// comment), or the end of the text when the text ends too early (no value at
/// all, an object or array still open, an unclosed comment or string, a
/// number or literal cut short).
JsonValue ParseJsonWithComments(std::string_view text);

}  // namespace tessaline

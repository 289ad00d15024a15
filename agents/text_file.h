#pragma once

#include <string>
#include <string_view>

namespace tessaline {

/// Bytes decoded by their byte-order mark (UTF-8, UTF-16 or UTF-32 in either
/// order; UTF-8 without one), as UTF-8. The mark is no part of the text and
/// bytes invalid in the encoding become U+FFFD.
std::string DecodeText(std::string_view bytes);

/// The whole file at `path` as text (DecodeText), read under a shared advisory
/// lock. Raises the file-system failures with the full path in their message.
std::string ReadAllText(std::string_view path);

}  // namespace tessaline

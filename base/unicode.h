#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// Decodes the UTF-8 character at `pos` and moves `pos` past it. An invalid
/// sequence gives U+FFFD and consumes its maximal valid prefix (at least one
/// byte), as the Unicode standard recommends.
char32_t DecodeUtf8(std::string_view text, size_t& pos);

/// Appends `c` in UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

/// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);

bool IsValidUtf8(std::string_view text);

constexpr bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

/// The character that a high and a low UTF-16 surrogate stand for together.
constexpr char32_t CombineSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

/// The two UTF-16 units of a character above U+FFFF, high first.
constexpr char32_t HighSurrogateOf(char32_t c) { return 0xD800 + ((c - 0x10000) >> 10); }
constexpr char32_t LowSurrogateOf(char32_t c) { return 0xDC00 + ((c - 0x10000) & 0x3FF); }

/// The text with ASCII capitals made small; other bytes unchanged.
std::string LowerAscii(std::string_view text);

/// Unicode White_Space: tab to carriage return, blank, U+0085, U+00A0 and the
/// other Unicode spaces and separators.
bool IsWhiteSpace(char32_t c);

/// The text without White_Space characters at either end.
std::string_view TrimWhiteSpace(std::string_view utf8);

/// True when the text is empty or holds only White_Space characters.
bool IsBlank(std::string_view utf8);

/// The number of UTF-16 code units the UTF-8 text takes.
size_t Utf16Length(std::string_view utf8);

}  // namespace tessaline

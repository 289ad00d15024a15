/*
 * Decodes, encodes, checks and trims UTF-8 text that may be malformed. DecodeUtf8 is the core: the
 * loops over whole characters depend on it to move the position forward every time and to turn bad
 * bytes into U+FFFD. Validation and UTF-16 counting skip runs of ASCII eight bytes at a time and
 * decode only the rest.
 */
#include "base/unicode.h"

#include <cstdint>
#include <cstring>

namespace tessaline {

// `pos` must be less than text.size(). Each later byte adds six bits: E2 82 AC goes from 0x2 to
// 0x82 to 0x20AC.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length;
  char32_t c;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    // A smaller second byte would be an overlong form; the bound for F0 does the same, and the one
    // for F4 stops at U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return kReplacementCharacter;
    }
    unsigned char b = byte(i);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      // The offending byte is not consumed, so it is decoded next: E2 82 41 gives U+FFFD and then
      // "A".
      pos = i;
      return kReplacementCharacter;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos = i;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Length of the run of ASCII bytes at the start of `text`, eight at a time.
size_t AsciiPrefix(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t block;
    // memcpy, because the address need not be aligned for a uint64_t.
    std::memcpy(&block, text.data() + i, 8);
    // Some byte in the block is not ASCII; the byte loop below finds which, and also covers a tail
    // shorter than eight.
    if ((block & 0x8080808080808080ull) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = AsciiPrefix(text); pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      pos += AsciiPrefix(text.substr(pos));
      continue;
    }
    size_t start = pos;
    // U+FFFD may also be genuine text, so only a result that did not come from its own three bytes
    // means invalid input.
    if (DecodeUtf8(text, pos) == kReplacementCharacter &&
        text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

std::string SanitizeUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) AppendUtf8(out, DecodeUtf8(text, pos));
  return out;
}

bool IsWhiteSpace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result is a view into `utf8`, so the caller's buffer must outlive it.
std::string_view TrimWhiteSpace(std::string_view utf8) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    size_t next = begin;
    if (!IsWhiteSpace(DecodeUtf8(utf8, next))) break;
    begin = next;
  }
  size_t end = utf8.size();
  while (end > begin) {
    // Step back to the lead byte of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    size_t next = start;
    char32_t c = DecodeUtf8(utf8, next);
    // If decoding does not end exactly at `end`, the tail is malformed and is kept: a blank
    // followed by a stray 0x80 stays.
    if (next != end || !IsWhiteSpace(c)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

bool IsBlank(std::string_view utf8) { return TrimWhiteSpace(utf8).empty(); }

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// ASCII counts one unit per byte, U+1F600 two for its four bytes, and a malformed sequence one, as
// U+FFFD.
size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t pos = 0; pos < utf8.size();) {
    size_t ascii = AsciiPrefix(utf8.substr(pos));
    units += ascii;
    pos += ascii;
    if (pos < utf8.size()) units += DecodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
  }
  return units;
}

}  // namespace tessaline

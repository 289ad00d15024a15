#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tessaline {

/// The deepest nesting of objects, arrays and tables that a reader accepts;
/// the outermost value (or the TOML document) is the first level.
inline constexpr int kMaxNestingDepth = 64;

namespace scan_internal {

/// Bytes that a JSON string holds as they are: ASCII from 0x20 on, except
/// the quotation mark and the backslash.
inline constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace scan_internal

/// The first byte from `p` on (before `end`) that ends a run of bytes that a
/// JSON string holds as they are: a quotation mark, a backslash, a byte below
/// 0x20 or, with kStopAtHigh, a byte of 0x80 or more. `end` when there is none.
template <bool kStopAtHigh>
inline const char* SkipPlainStringBytes(const char* p, const char* end) {
  // Eight bytes at a time while they last, with the "has a byte below n" bit
  // trick: bytes above a true hit may be flagged too, never below one, so the
  // lowest flag is exact. Only little-endian order puts it first.
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      uint64_t quote = word ^ (kOnes * '"');
      uint64_t backslash = word ^ (kOnes * '\\');
      uint64_t hits = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                      ((word - kOnes * 0x20) & ~word);
      if constexpr (kStopAtHigh) hits |= word;
      hits &= kHighBits;
      if (hits != 0) return p + (std::countr_zero(hits) >> 3);
      p += 8;
    }
  }
  for (; p != end; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    if (!scan_internal::kPlainAscii[byte] && (kStopAtHigh || byte < 0x80)) break;
  }
  return p;
}

namespace scan_internal {

inline constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<int8_t>(c);
  for (int c = 0; c < 6; ++c) {
    values['a' + c] = static_cast<int8_t>(10 + c);
    values['A' + c] = static_cast<int8_t>(10 + c);
  }
  return values;
}();

}  // namespace scan_internal

/// The value of a hexadecimal digit (either case), or -1 for any other
/// character; `c` may be a char of either signedness or a wider code.
constexpr int HexValue(int c) {
  // One table load: the TOML reader calls it for every digit of an integer.
  return static_cast<unsigned>(c) < 256 ? scan_internal::kHexValues[static_cast<size_t>(c)] : -1;
}

/// Printable ASCII (0x20 to 0x7E), which a message may show as it is.
constexpr bool IsPrintableAscii(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

/// A byte as a message shows it: itself when printable ASCII, otherwise "0x"
/// and two upper-case hexadecimal digits ("0x0A", "0xC3").
std::string ShownByte(unsigned char byte);

/// Where an offset lies in a text, both counts 0-based: lines are counted by
/// line feeds alone (a carriage return is a byte of its line), and the byte
/// position is the number of bytes since the last line feed, whatever
/// characters they encode.
struct LinePosition {
  size_t line = 0;
  size_t byte = 0;
};

/// The line and byte position of `offset` (at most `text.size()`) in `text`.
LinePosition LinePositionOf(std::string_view text, size_t offset);

}  // namespace tessaline

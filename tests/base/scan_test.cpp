#include "base/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessaline {
namespace {

struct ByteCase {
  unsigned char byte;
  bool stops;          // in either mode
  bool stops_if_high;  // with kStopAtHigh only
};

const ByteCase kByteCases[] = {
    {'"', true, false},   {'\\', true, false}, {0x00, true, false}, {'\t', true, false},
    {'\n', true, false},  {0x1F, true, false}, {' ', false, false}, {'!', false, false},
    {'#', false, false},  {'[', false, false}, {']', false, false}, {'a', false, false},
    {0x7F, false, false}, {0x80, false, true}, {0xC3, false, true}, {0xE2, false, true},
    {0xFF, false, true},
};

// The byte at every offset of texts long enough for one, two and three words
// and a tail, with stop bytes past `end` that must not be seen.
TEST(SkipPlainStringBytes, StopsAtTheFirstStopByteAtEveryOffset) {
  for (const ByteCase& c : kByteCases) {
    for (size_t length = 1; length <= 26; ++length) {
      for (size_t offset = 0; offset < length; ++offset) {
        std::string text(length, 'a');
        text[offset] = static_cast<char>(c.byte);
        text.append(8, '"');
        const char* begin = text.data();
        const char* end = begin + length;
        SCOPED_TRACE("byte " + std::to_string(c.byte) + ", length " + std::to_string(length) + ", offset " +
                     std::to_string(offset));
        EXPECT_EQ(SkipPlainStringBytes<false>(begin, end) - begin,
                  static_cast<ptrdiff_t>(c.stops ? offset : length));
        EXPECT_EQ(SkipPlainStringBytes<true>(begin, end) - begin,
                  static_cast<ptrdiff_t>(c.stops || c.stops_if_high ? offset : length));
      }
    }
  }
}

struct RunCase {
  std::string_view text;
  size_t stop;          // without kStopAtHigh
  size_t stop_at_high;  // with it
};

// Neighbours that differ from a stop byte in the lowest bit, where the bit
// trick flags bytes above a true hit too, and a stop in the second word.
const RunCase kRunCases[] = {
    {"", 0, 0},
    {"#\"#\"#\"#\"", 1, 1},
    {"]\\]\\]\\]\\", 1, 1},
    {std::string_view("ab\x00\x01" "cdefgh", 10), 2, 2},
    {"ab\"#\x01]\\cd", 2, 2},
    {"abcdefgh\xC3\xA9\"ijklmnop", 10, 8},
    {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 9, 0},
    {"abcdefghijklmno\\", 15, 15},
};

TEST(SkipPlainStringBytes, RunsOfNeighbouringBytes) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(std::string(c.text));
    const char* begin = c.text.data();
    const char* end = begin + c.text.size();
    EXPECT_EQ(static_cast<size_t>(SkipPlainStringBytes<false>(begin, end) - begin), c.stop);
    EXPECT_EQ(static_cast<size_t>(SkipPlainStringBytes<true>(begin, end) - begin), c.stop_at_high);
  }
}

TEST(HexValue, Table) {
  const struct {
    int c;
    int value;
  } kCases[] = {
      {'0', 0},  {'9', 9},   {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'c', 12}, {'D', 13},
      {'/', -1}, {':', -1},  {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {0, -1},
      {-1, -1},  // the end marker of a reader that reads ints
      {static_cast<char>(0xC3), -1},  // a high byte of a signed char
      {0x100 + 'a', -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.c);
    EXPECT_EQ(HexValue(c.c), c.value);
  }
}

TEST(ShownByte, PrintableAsciiAsItselfOtherBytesInHex) {
  const struct {
    unsigned char byte;
    bool printable;
    std::string_view shown;
  } kCases[] = {
      {'a', true, "a"},       {' ', true, " "},       {'~', true, "~"},       {'\'', true, "'"},
      {0x00, false, "0x00"},  {'\n', false, "0x0A"},  {0x1F, false, "0x1F"},  {0x7F, false, "0x7F"},
      {0x80, false, "0x80"},  {0xC3, false, "0xC3"},  {0xFF, false, "0xFF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(IsPrintableAscii(c.byte), c.printable);
    EXPECT_EQ(ShownByte(c.byte), c.shown);
  }
}

TEST(LinePositionOf, Table) {
  const struct {
    std::string_view text;
    size_t offset;
    size_t line;
    size_t byte;
  } kCases[] = {
      {"", 0, 0, 0},
      {"abc", 2, 0, 2},
      {"abc", 3, 0, 3},              // the end of the text
      {"ab\ncd\nef", 1, 0, 1},       // later line feeds do not count
      {"a\nbc", 2, 1, 0},            // the first byte after a line feed
      {"a\nbc", 4, 1, 2},
      {"\n\n\n", 3, 3, 0},
      {"a\rbc", 3, 0, 3},            // a carriage return is a byte of its line
      {"a\r\nbc", 2, 0, 2},          // at the line feed of CR LF
      {"a\r\nbc", 4, 1, 1},
      {"\xC3\xA9x", 2, 0, 2},        // bytes, not characters
      {"x\n\xE2\x82\xACy", 5, 1, 3},
      {"x\n\xF0\x9F\x98\x80", 6, 1, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.offset));
    LinePosition position = LinePositionOf(c.text, c.offset);
    EXPECT_EQ(position.line, c.line);
    EXPECT_EQ(position.byte, c.byte);
  }
}

}  // namespace
}  // namespace tessaline

#include "base/unicode.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tessaline {
namespace {

constexpr char32_t kBad = kReplacementCharacter;

// One call of DecodeUtf8: the character it gives and where it leaves `pos`.
using Step = std::pair<char32_t, size_t>;

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<Step> steps;  // the calls that read the whole text, in order
};

const DecodeCase kDecodeCases[] = {
    // Valid sequences of each length, at both ends of their ranges.
    {"ASCII", "A", {{0x41, 1}}},
    {"NUL", std::string(1, '\0'), {{0x00, 1}}},
    {"DEL", "\x7F", {{0x7F, 1}}},
    {"two bytes, lowest", "\xC2\x80", {{0x80, 2}}},
    {"two bytes", "\xC3\xA9", {{0xE9, 2}}},
    {"two bytes, highest", "\xDF\xBF", {{0x7FF, 2}}},
    {"three bytes, lowest", "\xE0\xA0\x80", {{0x800, 3}}},
    {"three bytes", "\xE2\x82\xAC", {{0x20AC, 3}}},
    {"three bytes, below the surrogates", "\xED\x9F\xBF", {{0xD7FF, 3}}},
    {"three bytes, above the surrogates", "\xEE\x80\x80", {{0xE000, 3}}},
    {"a real U+FFFD", "\xEF\xBF\xBD", {{0xFFFD, 3}}},
    {"three bytes, highest", "\xEF\xBF\xBF", {{0xFFFF, 3}}},
    {"four bytes, lowest", "\xF0\x90\x80\x80", {{0x10000, 4}}},
    {"four bytes", "\xF0\x9F\x98\x80", {{0x1F600, 4}}},
    {"four bytes, highest", "\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
    {"mixed lengths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
     {{'a', 1}, {0xE9, 3}, {0x20AC, 6}, {0x1F600, 10}, {'z', 11}}},
    // Overlong forms: the lead byte, or the lead with a second byte out of its
    // range, is the maximal prefix, so each byte gives U+FFFD on its own.
    {"overlong NUL in two bytes", "\xC0\x80", {{kBad, 1}, {kBad, 2}}},
    {"overlong U+007F in two bytes", "\xC1\xBF", {{kBad, 1}, {kBad, 2}}},
    {"overlong in three bytes", "\xE0\x80\x80", {{kBad, 1}, {kBad, 2}, {kBad, 3}}},
    {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", {{kBad, 1}, {kBad, 2}, {kBad, 3}}},
    {"overlong in four bytes", "\xF0\x80\x80\x80", {{kBad, 1}, {kBad, 2}, {kBad, 3}, {kBad, 4}}},
    {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", {{kBad, 1}, {kBad, 2}, {kBad, 3}, {kBad, 4}}},
    // Surrogates are no characters.
    {"lowest surrogate", "\xED\xA0\x80", {{kBad, 1}, {kBad, 2}, {kBad, 3}}},
    {"highest surrogate", "\xED\xBF\xBF", {{kBad, 1}, {kBad, 2}, {kBad, 3}}},
    {"surrogate pair in CESU-8", "\xED\xA0\xBD\xED\xB8\x80",
     {{kBad, 1}, {kBad, 2}, {kBad, 3}, {kBad, 4}, {kBad, 5}, {kBad, 6}}},
    // Past U+10FFFF.
    {"U+110000", "\xF4\x90\x80\x80", {{kBad, 1}, {kBad, 2}, {kBad, 3}, {kBad, 4}}},
    {"lead F5", "\xF5\x80\x80\x80", {{kBad, 1}, {kBad, 2}, {kBad, 3}, {kBad, 4}}},
    {"lead F7", "\xF7\xBF\xBF\xBF", {{kBad, 1}, {kBad, 2}, {kBad, 3}, {kBad, 4}}},
    {"five-byte form", "\xF8\x88\x80\x80\x80", {{kBad, 1}, {kBad, 2}, {kBad, 3}, {kBad, 4}, {kBad, 5}}},
    {"bytes FE and FF", "\xFE\xFF", {{kBad, 1}, {kBad, 2}}},
    // Truncated sequences: the valid prefix goes as one U+FFFD.
    {"two-byte lead at the end", "\xC3", {{kBad, 1}}},
    {"three bytes cut after two", "\xE2\x82", {{kBad, 2}}},
    {"four bytes cut after three", "\xF0\x9F\x98", {{kBad, 3}}},
    {"cut sequence before ASCII", "\xE2\x82" "A", {{kBad, 2}, {'A', 3}}},
    {"cut sequence before a new lead", "\xF0\x9F\xC3\xA9", {{kBad, 2}, {0xE9, 4}}},
    {"lead followed by a lead", "\xC3\xC3\xA9", {{kBad, 1}, {0xE9, 3}}},
    // Continuation bytes without a lead.
    {"lone continuation byte", "\x80", {{kBad, 1}}},
    {"highest continuation byte", "\xBF", {{kBad, 1}}},
    {"continuation bytes after a whole character", "\xC3\xA9\x80\xBF", {{0xE9, 2}, {kBad, 3}, {kBad, 4}}},
};

TEST(DecodeUtf8, Table) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps;
    for (size_t pos = 0; pos < c.bytes.size() && steps.size() <= c.steps.size();) {
      char32_t decoded = DecodeUtf8(c.bytes, pos);
      steps.emplace_back(decoded, pos);
    }
    EXPECT_EQ(steps, c.steps);
  }
}

// Every scalar value comes back from its UTF-8 form in exactly its bytes.
TEST(DecodeUtf8, ReadsBackEveryScalarValue) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) continue;
    std::string bytes = "x";
    AppendUtf8(bytes, c);
    size_t pos = 1;
    ASSERT_EQ(DecodeUtf8(bytes, pos), c) << "U+" << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(pos, bytes.size()) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

struct SpaceCase {
  char32_t c;
  bool white_space;
};

// Every White_Space code point of Unicode, and the neighbours and look-alikes
// that are not.
const SpaceCase kSpaceCases[] = {
    {0x0009, true},  {0x000A, true},  {0x000B, true},  {0x000C, true},  {0x000D, true},
    {0x0020, true},  {0x0085, true},  {0x00A0, true},  {0x1680, true},  {0x2000, true},
    {0x2001, true},  {0x2002, true},  {0x2003, true},  {0x2004, true},  {0x2005, true},
    {0x2006, true},  {0x2007, true},  {0x2008, true},  {0x2009, true},  {0x200A, true},
    {0x2028, true},  {0x2029, true},  {0x202F, true},  {0x205F, true},  {0x3000, true},
    {0x0000, false}, {0x0008, false}, {0x000E, false}, {0x001C, false}, {0x001F, false},
    {0x0021, false}, {0x0084, false}, {0x0086, false}, {0x009F, false}, {0x00A1, false},
    {0x167F, false}, {0x1681, false},
    {0x180E, false},  // Mongolian vowel separator: White_Space until Unicode 6.3
    {0x1FFF, false},
    {0x200B, false},  // zero width space
    {0x200C, false}, {0x200D, false}, {0x2027, false}, {0x202A, false}, {0x202E, false},
    {0x2030, false}, {0x205E, false},
    {0x2060, false},  // word joiner
    {0x2FFF, false}, {0x3001, false},
    {0xFEFF, false},  // byte-order mark, zero width no-break space
    {0xFFFD, false}, {0x10FFFF, false}, {0x110000, false},
};

TEST(IsWhiteSpace, Table) {
  for (const SpaceCase& c : kSpaceCases) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.c));
    EXPECT_EQ(IsWhiteSpace(c.c), c.white_space);
  }
}

// The table's White_Space rows are the only ones in the whole code space.
TEST(IsWhiteSpace, NothingElseIsWhiteSpace) {
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (IsWhiteSpace(c)) found.push_back(c);
  }
  std::vector<char32_t> listed;
  for (const SpaceCase& c : kSpaceCases) {
    if (c.white_space) listed.push_back(c.c);
  }
  EXPECT_EQ(found, listed);
  EXPECT_EQ(found.size(), 25u);
}

}  // namespace
}  // namespace tessaline

/*
 * Puts bytes and text offsets into the form that messages show.
 */
#include "base/scan.h"

#include <algorithm>

namespace tessaline {

std::string ShownByte(unsigned char byte) {
  if (IsPrintableAscii(byte)) return std::string(1, static_cast<char>(byte));
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{'0', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
}

// For "ab\ncd" and offset 4, the text before it holds one line feed, at 2, so the line is 1 and
// the byte 4 - 2 - 1 = 1.
LinePosition LinePositionOf(std::string_view text, size_t offset) {
  std::string_view before = text.substr(0, offset);
  LinePosition position;
  position.line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  size_t line_feed = before.rfind('\n');
  position.byte = line_feed == std::string_view::npos ? offset : offset - line_feed - 1;
  return position;
}

}  // namespace tessaline

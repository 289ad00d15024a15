#include "agents/json_writer.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cli/base/unicode.h"

namespace tessaline {

namespace {

// How each byte of a string is written: as itself, by a short escape, as
// \u00XX, or (0x80 and up) as the \uXXXX of the character it begins.
enum Escape : uint8_t { kAsIs, kShort, kUnicode, kMultiByte };

constexpr std::array<uint8_t, 256> kEscapes = [] {
  std::array<uint8_t, 256> escapes{};
  for (int c = 0; c < 0x20; ++c) escapes[c] = kUnicode;
  for (char c : {'\b', '\t', '\n', '\f', '\r', '\\'}) escapes[static_cast<unsigned char>(c)] = kShort;
  for (char c : {'"', '&', '\'', '+', '<', '>', '`'}) escapes[static_cast<unsigned char>(c)] = kUnicode;
  escapes[0x7F] = kUnicode;
  for (int c = 0x80; c < 0x100; ++c) escapes[c] = kMultiByte;
  return escapes;
}();

constexpr char kHex[] = "0123456789ABCDEF";

class IndentedWriter {
 public:
  std::string Take() { return std::move(out_); }

  void WriteValue(const JsonValue& value, size_t depth) {
    switch (value.kind()) {
      case JsonKind::kNull: out_ += "null"; break;
      case JsonKind::kFalse: out_ += "false"; break;
      case JsonKind::kTrue: out_ += "true"; break;
      case JsonKind::kNumber: out_ += value.text(); break;
      case JsonKind::kString: WriteString(value.text()); break;
      case JsonKind::kArray: WriteArray(value.AsArray(), depth); break;
      case JsonKind::kObject: WriteObject(value.AsObject(), depth); break;
    }
  }

  void WriteObject(const JsonObject& object, size_t depth) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const JsonMember& member : object.members()) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      WriteString(member.name());
      out_ += ": ";
      WriteValue(member.value(), depth + 1);
    }
    NewLine(depth);
    out_ += '}';
  }

  void WriteArray(const JsonArray& array, size_t depth) {
    if (array.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const JsonValue& element : array.elements()) {
      if (!first) out_ += ',';
      first = false;
      NewLine(depth + 1);
      WriteValue(element, depth + 1);
    }
    NewLine(depth);
    out_ += ']';
  }

 private:
  void NewLine(size_t depth) {
    out_ += '\n';
    out_.append(2 * depth, ' ');
  }

  void WriteString(std::string_view text) {
    out_ += '"';
    size_t run = 0;  // start of the bytes not yet written
    for (size_t i = 0; i < text.size();) {
      auto byte = static_cast<unsigned char>(text[i]);
      uint8_t escape = kEscapes[byte];
      if (escape == kAsIs) {
        ++i;
        continue;
      }
      out_.append(text.data() + run, i - run);
      if (escape == kShort) {
        out_ += '\\';
        switch (byte) {
          case '\b': out_ += 'b'; break;
          case '\t': out_ += 't'; break;
          case '\n': out_ += 'n'; break;
          case '\f': out_ += 'f'; break;
          case '\r': out_ += 'r'; break;
          default: out_ += '\\'; break;
        }
        ++i;
      } else if (escape == kUnicode) {
        WriteUnit(byte);
        ++i;
      } else {
        char32_t c = DecodeUtf8(text, i);  // invalid bytes give U+FFFD
        if (c >= 0x10000) {
          c -= 0x10000;
          WriteUnit(0xD800 + (c >> 10));
          WriteUnit(0xDC00 + (c & 0x3FF));
        } else {
          WriteUnit(c);
        }
      }
      run = i;
    }
    out_.append(text.data() + run, text.size() - run);
    out_ += '"';
  }

  void WriteUnit(char32_t unit) {
    char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                      kHex[unit & 0xF]};
    out_.append(escape, sizeof escape);
  }

  std::string out_;
};

}  // namespace

std::string WriteIndentedJson(const JsonValue& value) {
  IndentedWriter writer;
  writer.WriteValue(value, 0);
  return writer.Take();
}

std::string WriteIndentedJson(const JsonObject& object) {
  IndentedWriter writer;
  writer.WriteObject(object, 0);
  return writer.Take();
}

}  // namespace tessaline

/*
 * Produces indented JSON text through one template writer whose output goes to a sink, so the same
 * layout and escaping code can count characters, fill a sized buffer or append to a string. Whole
 * documents are walked twice, first to measure and then to fill, so both walks must emit the same
 * text. The stream keeps its unfinished text and a stack of open containers between calls; the
 * stack's height is the current depth. Each stream call first writes the separator and indentation
 * for its item, then the item itself through the shared writer.
 */
#include "agents/json_writer.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/unicode.h"

namespace tessaline {

namespace {

// How each byte of a string is written: as itself, by a two-character escape,
// as \u00XX, or (0x80 and up) as the \uXXXX of the character it begins.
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

// Called only for bytes marked kShort, so the default case can only be the backslash. A byte newly
// marked kShort in the table needs its own case here.
char ShortEscape(unsigned char byte) {
  switch (byte) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return '\\';
  }
}

// The first byte at or after `p` that is not written as itself, or `end`.
const char* SkipAsIs(const char* p, const char* end) {
  // Comparing the remaining length, not p + 4 with end, avoids forming a pointer beyond the text.
  // The loop below takes the last three bytes or fewer.
  while (end - p >= 4) {
    if (kEscapes[static_cast<unsigned char>(p[0])] != kAsIs) return p;
    if (kEscapes[static_cast<unsigned char>(p[1])] != kAsIs) return p + 1;
    if (kEscapes[static_cast<unsigned char>(p[2])] != kAsIs) return p + 2;
    if (kEscapes[static_cast<unsigned char>(p[3])] != kAsIs) return p + 3;
    p += 4;
  }
  while (p < end && kEscapes[static_cast<unsigned char>(*p)] == kAsIs) ++p;
  return p;
}

// Counts the text instead of writing it: the first pass, which sizes the output.
class Counter {
 public:
  void Put(char) { ++size_; }
  void Put(const char*, size_t length) { size_ += length; }
  void PutBlanks(size_t count) { size_ += count; }
  // A backslash, the u and four hex digits make six characters, matching what the other two sinks
  // write.
  void PutUnit(char32_t) { size_ += 6; }
  size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

// Writes into room that the Counter has measured: no checks, no growth.
class Filler {
 public:
  explicit Filler(char* out) : out_(out) {}
  void Put(char c) { *out_++ = c; }
  void Put(const char* text, size_t length) {
    std::memcpy(out_, text, length);
    out_ += length;
  }
  void PutBlanks(size_t count) {
    std::memset(out_, ' ', count);
    out_ += count;
  }
  void PutUnit(char32_t unit) {
    out_[0] = '\\';
    out_[1] = 'u';
    out_[2] = kHex[(unit >> 12) & 0xF];
    out_[3] = kHex[(unit >> 8) & 0xF];
    out_[4] = kHex[(unit >> 4) & 0xF];
    out_[5] = kHex[unit & 0xF];
    out_ += 6;
  }
  const char* end() const { return out_; }

 private:
  char* out_;
};

// Appends to a string that grows as it must: for text written piece by piece,
// whose whole size is not known in advance.
class Appender {
 public:
  explicit Appender(std::string& out) : out_(out) {}
  void Put(char c) { out_ += c; }
  void Put(const char* text, size_t length) { out_.append(text, length); }
  void PutBlanks(size_t count) { out_.append(count, ' '); }
  void PutUnit(char32_t unit) {
    const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                            kHex[unit & 0xF]};
    out_.append(escape, sizeof escape);
  }

 private:
  std::string& out_;
};

// The indented form into any sink: counted then filled for a whole document,
// appended for a stream.
template <typename Sink>
class IndentedWriter {
 public:
  explicit IndentedWriter(Sink& sink) : sink_(sink) {}

  // `depth` is the level at which the value itself stands. The caller has already indented its
  // first line; only arrays and objects use the depth, for their children and closing bracket.
  void WriteValue(const JsonValue& value, size_t depth) {
    switch (value.kind()) {
      case JsonKind::kNull: sink_.Put("null", 4); break;
      case JsonKind::kFalse: sink_.Put("false", 5); break;
      case JsonKind::kTrue: sink_.Put("true", 4); break;
      case JsonKind::kNumber: {
        std::string_view text = value.text();
        sink_.Put(text.data(), text.size());
        break;
      }
      case JsonKind::kString: WriteString(value.text()); break;
      case JsonKind::kArray: WriteArray(value.AsArray(), depth); break;
      case JsonKind::kObject: WriteObject(value.AsObject(), depth); break;
    }
  }

  void WriteObject(const JsonObject& object, size_t depth) {
    // Returning early keeps the brackets together; the general path would put a line break between
    // them.
    if (object.empty()) {
      sink_.Put("{}", 2);
      return;
    }
    sink_.Put('{');
    bool first = true;
    for (const JsonMember& member : object.members()) {
      if (!first) sink_.Put(',');
      first = false;
      NewLine(depth + 1);
      WriteString(member.name());
      sink_.Put(": ", 2);
      WriteValue(member.value(), depth + 1);
    }
    // The closing bracket lines up with the line that opened the object, one level left of its
    // members.
    NewLine(depth);
    sink_.Put('}');
  }

  void WriteArray(const JsonArray& array, size_t depth) {
    if (array.empty()) {
      sink_.Put("[]", 2);
      return;
    }
    sink_.Put('[');
    bool first = true;
    for (const JsonValue& element : array.elements()) {
      if (!first) sink_.Put(',');
      first = false;
      NewLine(depth + 1);
      WriteValue(element, depth + 1);
    }
    NewLine(depth);
    sink_.Put(']');
  }

  void NewLine(size_t depth) {
    sink_.Put('\n');
    sink_.PutBlanks(2 * depth);
  }

  void WriteString(std::string_view text) {
    sink_.Put('"');
    const char* p = text.data();
    const char* end = p + text.size();
    for (;;) {
      const char* run = p;
      p = SkipAsIs(p, end);
      sink_.Put(run, static_cast<size_t>(p - run));
      if (p == end) break;
      auto byte = static_cast<unsigned char>(*p);
      switch (kEscapes[byte]) {
        case kShort:
          sink_.Put('\\');
          sink_.Put(ShortEscape(byte));
          ++p;
          break;
        case kUnicode:
          sink_.PutUnit(byte);
          ++p;
          break;
        default: {
          // DecodeUtf8 works on an offset into the whole text and moves it past what it decoded,
          // so p is rebuilt from that offset before the next run.
          size_t pos = static_cast<size_t>(p - text.data());
          char32_t c = DecodeUtf8(text, pos);  // invalid bytes give U+FFFD
          p = text.data() + pos;
          if (c >= 0x10000) {
            sink_.PutUnit(HighSurrogateOf(c));
            sink_.PutUnit(LowSurrogateOf(c));
          } else {
            sink_.PutUnit(c);
          }
          break;
        }
      }
    }
    sink_.Put('"');
  }

 private:
  Sink& sink_;
};

// The whole text is measured first, so that it is built in one allocation of
// its exact size: a 20 MB document then needs no growing copies.
template <typename Top>
std::string Write(const Top& top) {
  const auto write = [&](auto& sink) {
    IndentedWriter writer(sink);
    // A bare JsonObject goes straight to WriteObject, with no need to wrap it in a JsonValue.
    if constexpr (std::is_same_v<Top, JsonObject>) {
      writer.WriteObject(top, 0);
    } else {
      writer.WriteValue(top, 0);
    }
  };
  Counter counter;
  write(counter);
  std::string out(counter.size(), '\0');
  Filler filler(out.data());
  write(filler);
  // Any change to one sink's output must be mirrored in the other, or the filled length no longer
  // equals the measured one.
  assert(filler.end() == out.data() + out.size());
  return out;
}

}  // namespace

std::string WriteIndentedJson(const JsonValue& value) { return Write(value); }

std::string WriteIndentedJson(const JsonObject& object) { return Write(object); }

void IndentedJsonStream::OpenObject() {
  BeginItem(/*named=*/false);
  OpenContainer(/*object=*/true);
}

void IndentedJsonStream::OpenArray() {
  BeginItem(/*named=*/false);
  OpenContainer(/*object=*/false);
}

void IndentedJsonStream::OpenObject(std::string_view name) {
  BeginMember(name);
  OpenContainer(/*object=*/true);
}

void IndentedJsonStream::OpenArray(std::string_view name) {
  BeginMember(name);
  OpenContainer(/*object=*/false);
}

void IndentedJsonStream::Add(const JsonValue& value) {
  BeginItem(/*named=*/false);
  Appender appender(text_);
  // The stack height is the depth of the new item: inside one open array it is 1, so nested lines
  // start at 4 blanks and the item's closing bracket at 2.
  IndentedWriter(appender).WriteValue(value, open_.size());
}

void IndentedJsonStream::Add(const JsonObject& object) {
  BeginItem(/*named=*/false);
  Appender appender(text_);
  IndentedWriter(appender).WriteObject(object, open_.size());
}

void IndentedJsonStream::Add(std::string_view name, const JsonValue& value) {
  BeginMember(name);
  Appender appender(text_);
  IndentedWriter(appender).WriteValue(value, open_.size());
}

void IndentedJsonStream::Close() {
  assert(!open_.empty());
  // Copied, because a reference to the last entry would dangle after the pop.
  const Open closed = open_.back();
  open_.pop_back();
  if (!closed.empty) {
    Appender appender(text_);
    // Taken after the pop, the height is the closed container's own depth, where its bracket
    // belongs.
    IndentedWriter(appender).NewLine(open_.size());
  }
  text_ += closed.object ? '}' : ']';
}

std::string IndentedJsonStream::Take() {
  assert(open_.empty());
  std::string text = std::move(text_);
  // A moved-from string has an unspecified value, and BeginItem expects empty text before the next
  // top-level value.
  text_.clear();
  return text;
}

// `named` is read only by the asserts, hence the attribute for builds that drop them.
void IndentedJsonStream::BeginItem([[maybe_unused]] bool named) {
  if (open_.empty()) {
    assert(text_.empty() && !named);  // one top-level value, which has no name
    return;
  }
  Open& innermost = open_.back();
  assert(innermost.object == named);
  // The comma is written ahead of the second and later items, so none trails the last: adding 1
  // and 2 to an array writes the comma only when 2 arrives.
  if (!innermost.empty) text_ += ',';
  innermost.empty = false;
  Appender appender(text_);
  IndentedWriter(appender).NewLine(open_.size());
}

void IndentedJsonStream::BeginMember(std::string_view name) {
  BeginItem(/*named=*/true);
  Appender appender(text_);
  IndentedWriter(appender).WriteString(name);
  text_ += ": ";
}

void IndentedJsonStream::OpenContainer(bool object) {
  text_ += object ? '{' : '[';
  // Pushed only after BeginItem has indented the bracket at the parent's level; from here on,
  // items are indented one level deeper.
  open_.push_back({object, /*empty=*/true});
}

}  // namespace tessaline

#include "agents/json_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/scan.h"
#include "base/unicode.h"

namespace tessaline {

namespace {

// The reader's messages: {0} is the offending character (ShownByte), {1} the
// literal that was expected.
constexpr std::string_view kNoTokens =
    "The input does not contain any JSON tokens. Expected the input to start with a valid JSON token, "
    "when isFinalBlock is true.";
constexpr std::string_view kInvalidStartOfValue = "'{0}' is an invalid start of a value.";
constexpr std::string_view kAfterSingleValue = "'{0}' is invalid after a single JSON value. Expected end of data.";
constexpr std::string_view kAfterPropertyName = "'{0}' is invalid after a property name. Expected a ':'.";
constexpr std::string_view kStartOfPropertyName = "'{0}' is an invalid start of a property name. Expected a '\"'.";
constexpr std::string_view kAfterValueInObject = "'{0}' is invalid after a value. Expected a ',' or '}'.";
constexpr std::string_view kAfterValueInArray = "'{0}' is invalid after a value. Expected a ',' or ']'.";
static_assert(kMaxNestingDepth == 64, "the depth messages name it");
constexpr std::string_view kObjectTooDeep =
    "The maximum configured depth of 64 has been exceeded. Cannot read next JSON object.";
constexpr std::string_view kArrayTooDeep =
    "The maximum configured depth of 64 has been exceeded. Cannot read next JSON array.";
constexpr std::string_view kStillOpen =
    "Expected depth to be zero at the end of the JSON payload. There is an open JSON object or array that "
    "should be closed.";
constexpr std::string_view kCommentNotClosed = "Expected end of comment, but instead reached end of data.";
constexpr std::string_view kSeparatorInComment =
    "Found invalid line or paragraph separator character while reading a comment.";
constexpr std::string_view kStringNotClosed = "Expected end of string, but instead reached end of data.";
constexpr std::string_view kControlInString =
    "'{0}' is invalid within a JSON string. The string should be correctly escaped.";
constexpr std::string_view kInvalidEscape =
    "'{0}' is an invalid escapable character within a JSON string. The string should be correctly escaped.";
constexpr std::string_view kInvalidHexDigit =
    "'{0}' is not a hex digit following '\\u' within a JSON string. The string should be correctly escaped.";
constexpr std::string_view kAfterSign =
    "'{0}' is invalid within a number, immediately after a sign character ('+' or '-'). Expected a digit "
    "('0'-'9').";
constexpr std::string_view kAfterDecimalPoint =
    "'{0}' is invalid within a number, immediately after a decimal point ('.'). Expected a digit ('0'-'9').";
constexpr std::string_view kAfterExponent =
    "'{0}' is invalid within a number, immediately after an exponent ('e' or 'E'). Expected a sign or a digit "
    "('0'-'9').";
constexpr std::string_view kNumberNotComplete =
    "Expected a digit ('0'-'9') within a number, but instead reached end of data.";
constexpr std::string_view kInvalidLiteral = "'{0}' is an invalid JSON literal. Expected the literal '{1}'.";
constexpr std::string_view kLiteralNotComplete = "Expected the literal '{1}', but instead reached end of data.";

std::string Fill(std::string_view pattern, std::string_view zero, std::string_view one = {}) {
  std::string out;
  out.reserve(pattern.size() + zero.size() + one.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' &&
        (pattern[i + 1] == '0' || pattern[i + 1] == '1')) {
      out += pattern[i + 1] == '0' ? zero : one;
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr uint64_t kBlanks = 0x2020202020202020;

// The first byte at or after `p` that is not white space, or `end`. Blanks of
// indentation go eight at a time.
const char* SkipWhiteSpace(const char* p, const char* end) {
  while (p < end) {
    char c = *p;
    if (c == ' ') {
      ++p;
      for (uint64_t word; end - p >= 8; p += 8) {
        std::memcpy(&word, p, sizeof word);
        if (word != kBlanks) break;
      }
    } else if (c == '\n' || c == '\r' || c == '\t') {
      ++p;
    } else {
      break;
    }
  }
  return p;
}

// The length of the valid UTF-8 sequence that starts at `p` with a byte of
// 0x80 or more, or 0 when it is not valid.
size_t ValidSequenceLength(const char* p, const char* end) {
  const auto byte = [&](ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
  const auto tail = [&](ptrdiff_t i) { return i < end - p && (byte(i) & 0xC0) == 0x80; };
  unsigned char lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

/// One parse of one text: a method per grammar rule, every failure through
/// Fail. Members and elements of the open objects and arrays wait on two
/// stacks, so each finished object or array is allocated once, at its size
/// and with its texts, in the document's arena.
class JsonTextParser {
 public:
  explicit JsonTextParser(std::string_view text)
      : text_(text), begin_(text.data()), end_(text.data() + text.size()), p_(begin_) {}

  JsonValue ParseDocument() {
    SkipSpace();
    if (p_ == end_) Fail(p_, kNoTokens);
    JsonValue value = ParseValue(1);
    SkipSpace();
    if (p_ != end_) Fail(p_, kAfterSingleValue);
    value.Own();  // a top-level string or number must outlive the text
    return value;
  }

 private:
  // A value starts at p_, which is before the end.
  JsonValue ParseValue(int depth) {
    switch (*p_) {
      case '{':
        return ParseObject(depth);
      case '[':
        return ParseArray(depth);
      case '"':
        return ParseStringValue();
      case 't':
        ParseLiteral("true");
        return JsonValue::Boolean(true);
      case 'f':
        ParseLiteral("false");
        return JsonValue::Boolean(false);
      case 'n':
        ParseLiteral("null");
        return JsonValue::Null();
      default:
        if (*p_ == '-' || IsDigit(*p_)) return ParseNumber();
        Fail(p_, kInvalidStartOfValue);
    }
  }

  JsonValue ParseObject(int depth) {
    if (depth > kMaxNestingDepth) Fail(p_, kObjectTooDeep);
    ++p_;
    const size_t base = members_.size();
    SkipSpaceInside();
    while (*p_ != '}') {
      if (*p_ != '"') Fail(p_, kStartOfPropertyName);
      JsonValue name = ParseStringValue();
      p_ = SkipWhiteSpace(p_, end_);  // no comment may stand before the colon
      if (p_ == end_) Fail(p_, kStillOpen);
      if (*p_ != ':') Fail(p_, kAfterPropertyName);
      ++p_;
      SkipSpaceInside();
      JsonValue value = ParseValue(depth + 1);
      members_.push_back(JsonMember(std::move(name), std::move(value)));
      SkipSpaceInside();
      if (*p_ == ',') {
        ++p_;
        SkipSpaceInside();  // a '}' next is the one trailing comma allowed
      } else if (*p_ != '}') {
        Fail(p_, kAfterValueInObject);
      }
    }
    ++p_;
    JsonObject object = JsonObject::Adopt(std::span(members_).subspan(base), arena_.get());
    members_.erase(members_.begin() + static_cast<ptrdiff_t>(base), members_.end());
    return JsonValue(std::move(object));
  }

  JsonValue ParseArray(int depth) {
    if (depth > kMaxNestingDepth) Fail(p_, kArrayTooDeep);
    ++p_;
    const size_t base = elements_.size();
    SkipSpaceInside();
    while (*p_ != ']') {
      elements_.push_back(ParseValue(depth + 1));
      SkipSpaceInside();
      if (*p_ == ',') {
        ++p_;
        SkipSpaceInside();  // a ']' next is the one trailing comma allowed
      } else if (*p_ != ']') {
        Fail(p_, kAfterValueInArray);
      }
    }
    ++p_;
    JsonArray array = JsonArray::Adopt(std::span(elements_).subspan(base), arena_.get());
    elements_.erase(elements_.begin() + static_cast<ptrdiff_t>(base), elements_.end());
    return JsonValue(std::move(array));
  }

  // A string that holds no escape and only valid UTF-8 borrows its text from
  // the input until its object or array copies it in; any other is resolved
  // into scratch_ and copied at once.
  JsonValue ParseStringValue() {
    const char* start = p_ + 1;
    std::string_view text = ParseString();
    if (text.data() == start) return JsonValue::Borrowed(JsonKind::kString, text);
    return JsonValue::String(text);
  }

  // At the opening quotation mark; leaves p_ after the closing one. The text
  // is a view of the input when the string holds no escape and only valid
  // UTF-8, otherwise of scratch_.
  std::string_view ParseString() {
    const char* start = ++p_;
    const char* q = start;
    for (;;) {
      q = SkipPlainStringBytes<true>(q, end_);
      if (q == end_) Fail(end_, kStringNotClosed);
      if (*q == '"') {
        p_ = q + 1;
        return std::string_view(start, static_cast<size_t>(q - start));
      }
      if (static_cast<unsigned char>(*q) < 0x80) break;
      size_t length = ValidSequenceLength(q, end_);
      if (length == 0) break;
      q += length;
    }
    scratch_.assign(start, q);
    return ParseStringSlowly(q);
  }

  // The rest of a string from `q`, resolved into scratch_.
  std::string_view ParseStringSlowly(const char* q) {
    for (;;) {
      const char* run = q;
      q = SkipPlainStringBytes<true>(q, end_);
      scratch_.append(run, q);
      if (q == end_) Fail(end_, kStringNotClosed);
      auto byte = static_cast<unsigned char>(*q);
      if (byte == '"') {
        p_ = q + 1;
        return scratch_;
      }
      if (byte == '\\') {
        q = ParseEscape(q + 1);
      } else if (byte < 0x20) {
        Fail(q, kControlInString);
      } else {
        size_t pos = static_cast<size_t>(q - begin_);
        AppendUtf8(scratch_, DecodeUtf8(text_, pos));  // invalid bytes come out as U+FFFD
        q = begin_ + pos;
      }
    }
  }

  // After a backslash; gives the position after the escape.
  const char* ParseEscape(const char* q) {
    if (q == end_) Fail(end_, kStringNotClosed);
    switch (*q) {
      case '"': scratch_ += '"'; return q + 1;
      case '\\': scratch_ += '\\'; return q + 1;
      case '/': scratch_ += '/'; return q + 1;
      case 'b': scratch_ += '\b'; return q + 1;
      case 'f': scratch_ += '\f'; return q + 1;
      case 'n': scratch_ += '\n'; return q + 1;
      case 'r': scratch_ += '\r'; return q + 1;
      case 't': scratch_ += '\t'; return q + 1;
      case 'u': break;
      default: Fail(q, kInvalidEscape);
    }
    char32_t unit = ParseHex4(q + 1);
    q += 5;
    if (IsHighSurrogate(unit) && end_ - q >= 6 && q[0] == '\\' && q[1] == 'u' &&
        std::all_of(q + 2, q + 6, [](char c) { return HexValue(c) >= 0; })) {
      char32_t low = ParseHex4(q + 2);
      if (IsLowSurrogate(low)) {
        AppendUtf8(scratch_, CombineSurrogates(unit, low));
        return q + 6;
      }
    }
    AppendUtf8(scratch_, unit);  // a lone surrogate comes out as U+FFFD
    return q;
  }

  char32_t ParseHex4(const char* q) {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i, ++q) {
      if (q == end_) Fail(end_, kStringNotClosed);
      int digit = HexValue(*q);
      if (digit < 0) Fail(q, kInvalidHexDigit);
      unit = unit << 4 | static_cast<char32_t>(digit);
    }
    return unit;
  }

  // At '-' or a digit. The grammar of RFC 8259; the text is kept as it stands.
  JsonValue ParseNumber() {
    const char* q = p_;
    if (*q == '-') {
      ++q;
      ExpectDigit(q, kAfterSign);
    }
    if (*q == '0') {
      ++q;
    } else {
      while (q < end_ && IsDigit(*q)) ++q;
    }
    if (q < end_ && *q == '.') {
      ++q;
      ExpectDigit(q, kAfterDecimalPoint);
      while (q < end_ && IsDigit(*q)) ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) {
        ++q;
        ExpectDigit(q, kAfterSign);
      } else {
        ExpectDigit(q, kAfterExponent);
      }
      while (q < end_ && IsDigit(*q)) ++q;
    }
    JsonValue number = JsonValue::Borrowed(JsonKind::kNumber, std::string_view(p_, static_cast<size_t>(q - p_)));
    p_ = q;
    return number;
  }

  void ExpectDigit(const char* q, std::string_view message) {
    if (q == end_) Fail(end_, kNumberNotComplete);
    if (!IsDigit(*q)) Fail(q, message);
  }

  // At the literal's first letter, which matches.
  void ParseLiteral(std::string_view literal) {
    for (size_t i = 1; i < literal.size(); ++i) {
      const char* q = p_ + i;
      if (q == end_) Fail(end_, kLiteralNotComplete, literal);
      if (*q != literal[i]) Fail(q, kInvalidLiteral, literal);
    }
    p_ += literal.size();
  }

  // White space and comments inside an object or array, where the text may
  // not end.
  void SkipSpaceInside() {
    SkipSpace();
    if (p_ == end_) Fail(p_, kStillOpen);
  }

  void SkipSpace() {
    for (;;) {
      p_ = SkipWhiteSpace(p_, end_);
      if (p_ == end_ || *p_ != '/') return;
      SkipComment();
    }
  }

  // At a '/'.
  void SkipComment() {
    if (end_ - p_ < 2 || (p_[1] != '/' && p_[1] != '*')) Fail(p_, kInvalidStartOfValue);
    if (p_[1] == '/') {
      // Up to the line end, which the white-space loop then skips.
      const char* q = p_ + 2;
      for (; q < end_ && *q != '\n' && *q != '\r'; ++q) {
        // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
        if (*q == '\xE2' && end_ - q >= 3 && q[1] == '\x80' && (q[2] == '\xA8' || q[2] == '\xA9')) {
          Fail(q, kSeparatorInComment);
        }
      }
      p_ = q;
      return;
    }
    size_t close = text_.find("*/", static_cast<size_t>(p_ - begin_) + 2);
    if (close == std::string_view::npos) Fail(end_, kCommentNotClosed);
    p_ = begin_ + close + 2;
  }

  // The one way out on a syntax error: the message with the character at `at`
  // put in, then the position of `at`.
  [[noreturn]] void Fail(const char* at, std::string_view message, std::string_view literal = {}) {
    std::string character = at < end_ ? ShownByte(static_cast<unsigned char>(*at)) : std::string();
    LinePosition position = LinePositionOf(text_, static_cast<size_t>(at - begin_));
    throw Error(ErrorKind::kJson, Fill(message, character, literal) + " LineNumber: " +
                                      std::to_string(position.line) +
                                      " | BytePositionInLine: " + std::to_string(position.byte) + ".");
  }

  // The reader's own hold on the arena of the document's blocks.
  class ArenaHold {
   public:
    ArenaHold() : arena_(json_internal::NewArena()) {}
    ~ArenaHold() { json_internal::ReleaseArena(arena_); }
    ArenaHold(const ArenaHold&) = delete;
    ArenaHold& operator=(const ArenaHold&) = delete;
    json_internal::Arena& get() { return *arena_; }

   private:
    json_internal::Arena* arena_;
  };

  ArenaHold arena_;
  std::string_view text_;
  const char* begin_;
  const char* end_;
  const char* p_;
  std::vector<JsonMember> members_;  // of the objects still open, innermost last
  std::vector<JsonValue> elements_;  // of the arrays still open, innermost last
  std::string scratch_;              // the string being resolved
};

JsonValue ParseJsonWithComments(std::string_view text) { return JsonTextParser(text).ParseDocument(); }

}  // namespace tessaline

/*
 * Walks one JSON text with a single forward cursor, `cur_`, and turns it into tokens, names,
 * strings and numbers for the caller. The caller peeks at a value and then calls the matching
 * read; an object or array is entered with its Begin method and stepped through with its Next
 * method until that gives false, and `ExpectEnd` closes the top-level value. `depth_` counts the
 * open brackets, and `token_start_` keeps the first byte of the last value peeked at, for
 * conversion faults. Broken syntax ends in `Fail`, which throws, so code after a failing call is
 * not reached.
 */
#include "gateway/strict_json_reader.h"

#include "base/error.h"
#include "base/scan.h"
#include "base/unicode.h"

namespace tessaline {
namespace {

// "The character 'x'" for printable ASCII, "The byte 0xNN" for any other byte,
// so that a stray byte of another encoding is named exactly.
std::string DescribeByte(char c) {
  // Through unsigned char, a byte of 0x80 or more keeps its value even where plain char is signed.
  auto byte = static_cast<unsigned char>(c);
  if (IsPrintableAscii(byte)) return "The character '" + ShownByte(byte) + "'";
  return "The byte " + ShownByte(byte);
}

// The message table: one sentence per fault. `at` is the offending byte where
// the sentence names one; `detail` is what was expected, or the kind concerned.
std::string FaultSentence(JsonFault fault, const char* at, std::string_view detail) {
  // `at` may be `end_`, one past the last byte, for the faults about missing text, so it is
  // dereferenced only in the cases that name a byte.
  std::string detail_text(detail);
  switch (fault) {
    case JsonFault::kNoValue:
      return "The input holds no JSON value.";
    case JsonFault::kInvalidCharacter:
      return DescribeByte(*at) + " is invalid here; expected " + detail_text + ".";
    case JsonFault::kUnexpectedEnd:
      return "The input ends too early; expected " + detail_text + ".";
    case JsonFault::kComment:
      return DescribeByte(*at) + " is invalid here: comments are not supported.";
    case JsonFault::kTrailingComma:
      return "The " + detail_text + " holds a trailing comma, which is not supported.";
    case JsonFault::kMaxDepth:
      return "The maximum depth of " + std::to_string(kMaxNestingDepth) + " has been exceeded.";
    case JsonFault::kAfterValue:
      return DescribeByte(*at) + " is invalid after a single JSON value; expected the end of the input.";
    case JsonFault::kCannotConvert:
      return "The JSON value cannot be converted to " + detail_text + ".";
    case JsonFault::kRefused:
      return detail_text;
  }
  // Reached only by a value that is none of the enumerators; every listed fault returns inside the
  // switch.
  return "The JSON text is invalid.";
}

// Byte classes inside a string.
enum StringByte : unsigned char { kPlain, kQuote, kBackslash, kControl, kHigh };

// Built at compile time, with an entry for each of the 256 byte values, so a lookup needs no range
// check. 0x7F counts as plain, since only bytes below 0x20 must be escaped in JSON.
constexpr auto kStringBytes = [] {
  std::array<StringByte, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    classes[b] = b < 0x20 ? kControl : b >= 0x80 ? kHigh : kPlain;
  }
  classes['"'] = kQuote;
  classes['\\'] = kBackslash;
  return classes;
}();

// Without the cast, a byte such as 0xE9 would give a negative index where char is signed.
StringByte ClassOf(char c) { return kStringBytes[static_cast<unsigned char>(c)]; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Must accept the same first bytes as `PeekValue`. `BeginArray` asks here first so that its
// message can offer ']' as well as a value.
bool CanStartValue(char c) {
  switch (c) {
    case '{': case '[': case '"': case 't': case 'f': case 'n': case '-':
      return true;
    default:
      return IsDigit(c);
  }
}

constexpr std::string_view kEscapes = "'\"', '\\', '/', 'b', 'f', 'n', 'r', 't' or 'u' after '\\'";

}  // namespace

StrictJsonReader::StrictJsonReader(std::string_view text) {
  // An empty view may have no data; the pointers must still compare.
  const char* data = text.data() != nullptr ? text.data() : "";
  begin_ = data;
  end_ = data + text.size();
  // Moving `begin_`, not just the cursor, keeps the mark out of the line and byte positions that
  // `Fail` works out. A text shorter than three bytes simply compares unequal.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") begin_ += 3;
  cur_ = begin_;
  token_start_ = begin_;
}

// The depth is tested before the cursor moves, so the fault points at the bracket that opens one
// level too many. Exactly `kMaxNestingDepth` levels may be open at once, which also bounds the
// recursion of `SkipValue`.
void StrictJsonReader::EnterLevel() {
  if (depth_ == kMaxNestingDepth) Fail(JsonFault::kMaxDepth, cur_);
  ++depth_;
  ++cur_;
}

void StrictJsonReader::LeaveLevel() {
  --depth_;
  ++cur_;
}

bool StrictJsonReader::BeginObject() {
  EnterLevel();
  SkipWhiteSpace();
  if (cur_ == end_) FailEnd("a member name or '}'");
  // The quote is left unread, because `ScanString` steps over the opening quote itself.
  if (*cur_ == '"') return true;
  if (*cur_ == '}') {
    LeaveLevel();
    return false;
  }
  FailUnexpected(cur_, "a member name or '}'");
}

void StrictJsonReader::ExpectColon() {
  SkipWhiteSpace();
  if (cur_ == end_) FailEnd("':'");
  if (*cur_ != ':') FailUnexpected(cur_, "':'");
  ++cur_;
}

// `name_` is written only when the name holds an escape; otherwise the view points into the text
// itself. Reading the colon here leaves the cursor ready for `PeekValue`.
std::string_view StrictJsonReader::ReadMemberName() {
  bool valid;  // a name is only compared, so its UTF-8 does not matter
  std::string_view name = ScanString<StringUse::kName>(&name_, valid);
  ExpectColon();
  return name;
}

bool StrictJsonReader::NextMember() {
  SkipWhiteSpace();
  if (cur_ == end_) FailEnd("',' or '}'");
  if (*cur_ == ',') {
    ++cur_;
    SkipWhiteSpace();
    if (cur_ == end_) FailEnd("a member name");
    if (*cur_ == '"') return true;
    // The cursor already stands on the closing bracket, so the fault points there and not at the
    // comma.
    if (*cur_ == '}') Fail(JsonFault::kTrailingComma, cur_, "object");
    FailUnexpected(cur_, "a member name");
  }
  if (*cur_ == '}') {
    LeaveLevel();
    return false;
  }
  FailUnexpected(cur_, "',' or '}'");
}

bool StrictJsonReader::BeginArray() {
  EnterLevel();
  SkipWhiteSpace();
  if (cur_ == end_) FailEnd("a JSON value or ']'");
  if (*cur_ == ']') {
    LeaveLevel();
    return false;
  }
  if (!CanStartValue(*cur_)) FailUnexpected(cur_, "a JSON value or ']'");
  return true;
}

bool StrictJsonReader::NextElement() {
  SkipWhiteSpace();
  if (cur_ == end_) FailEnd("',' or ']'");
  if (*cur_ == ',') {
    ++cur_;
    SkipWhiteSpace();
    if (cur_ == end_) FailEnd("a JSON value");
    if (*cur_ == ']') Fail(JsonFault::kTrailingComma, cur_, "array");
    // A byte that can start no value is not refused here: the `PeekValue` that follows does so,
    // with the same wording as the end-of-text fault above.
    return true;
  }
  if (*cur_ == ']') {
    LeaveLevel();
    return false;
  }
  FailUnexpected(cur_, "',' or ']'");
}

bool StrictJsonReader::ReadText(std::string& out) {
  bool valid;
  ScanString<StringUse::kStore>(&out, valid);
  return valid;
}

bool StrictJsonReader::ReadInt32(int32_t& value) { return ScanNumber(&value); }

// Recurses once per nesting level and takes the same route as a real read, so a skipped value
// meets the same syntax and depth checks. It pushes no path steps, so a fault inside names the
// path of the skipped value.
void StrictJsonReader::SkipValue() {
  bool valid;  // nothing of a skipped string is kept, so its UTF-8 does not matter
  switch (PeekValue()) {
    case JsonToken::kObject:
      if (BeginObject()) {
        do {
          ScanString<StringUse::kSkip>(nullptr, valid);
          ExpectColon();
          SkipValue();
        } while (NextMember());
      }
      return;
    case JsonToken::kArray:
      if (BeginArray()) {
        do SkipValue();
        while (NextElement());
      }
      return;
    case JsonToken::kString: ScanString<StringUse::kSkip>(nullptr, valid); return;
    // The result is ignored: a fraction or a number beyond 32 bits is still well-formed JSON.
    case JsonToken::kNumber: ScanNumber(nullptr); return;
    case JsonToken::kTrue: ScanLiteral("true"); return;
    case JsonToken::kFalse: ScanLiteral("false"); return;
    case JsonToken::kNull: ScanLiteral("null"); return;
  }
}

void StrictJsonReader::ExpectEnd() {
  SkipWhiteSpace();
  if (cur_ != end_) Fail(JsonFault::kAfterValue, cur_);
}

// A value already consumed, such as a number that `ReadInt32` turned down, is not read again; the
// cursor has then left `token_start_`. An untouched scalar is skipped first, so "trux" is reported
// as a bad literal rather than a failed conversion.
void StrictJsonReader::FailCannotConvert(std::string_view kind_name) {
  const char* start = token_start_;
  if (cur_ == start && *start != '{' && *start != '[') SkipValue();
  Fail(JsonFault::kCannotConvert, start, kind_name);
}

// Copies in runs: plain bytes are passed over and appended together when an escape or the closing
// quote is met. For the text ab\ncd, the backslash stores "ab", the escape adds a line feed, `run`
// restarts at "c" and the closing quote appends "cd". Bad UTF-8 or a lone surrogate only clears
// `valid`, and scanning goes on to the closing quote.
template <StrictJsonReader::StringUse kUse>
std::string_view StrictJsonReader::ScanString(std::string* out, bool& valid) {
  constexpr bool kResolve = kUse != StringUse::kSkip;
  constexpr bool kCheckUtf8 = kUse == StringUse::kStore;
  valid = true;
  ++cur_;  // the opening quote
  const char* start = cur_;
  const char* run = cur_;  // bytes that stand for themselves, not yet copied
  bool escaped = false;
  for (;;) {
    cur_ = SkipPlainStringBytes<kCheckUtf8>(cur_, end_);
    if (cur_ == end_) FailEnd("'\"' to close the string");
    switch (ClassOf(*cur_)) {
      case kQuote: {
        const char* stop = cur_++;
        if constexpr (!kResolve) {
          return {};
        } else if (!escaped) {
          // Without escapes the text is the bytes between the quotes.
          if constexpr (kUse == StringUse::kStore) out->assign(start, stop);
          return std::string_view(start, static_cast<size_t>(stop - start));
        } else {
          out->append(run, stop);
          return *out;
        }
      }
      case kControl:
        Fail(JsonFault::kInvalidCharacter, cur_, "an escape sequence in place of a control character");
      case kHigh: {
        size_t length = 0;
        std::string_view rest(cur_, static_cast<size_t>(end_ - cur_));
        // A real U+FFFD in the text decodes to the same character as a decoding failure, so its
        // own three bytes are compared to tell them apart.
        if (DecodeUtf8(rest, length) == kReplacementCharacter && rest.substr(0, 3) != "\xEF\xBF\xBD") {
          valid = false;
        }
        // `run` stays where it is, so these bytes are copied later just as they stand in the text.
        cur_ += length;
        continue;
      }
      case kBackslash:
      case kPlain:
        break;
    }
    if constexpr (kResolve) {
      // The first escape assigns, which drops whatever `out` held before; later ones append.
      if (!escaped) out->assign(start, cur_);
      else out->append(run, cur_);
    }
    escaped = true;
    ++cur_;
    if (cur_ == end_) FailEnd(kEscapes);
    char32_t c;
    switch (*cur_) {
      case '"': c = '"'; break;
      case '\\': c = '\\'; break;
      case '/': c = '/'; break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u':
        ++cur_;
        c = ScanHexQuad();
        if (IsHighSurrogate(c) && end_ - cur_ >= 2 && cur_[0] == '\\' && cur_[1] == 'u') {
          const char* second = cur_;
          cur_ += 2;
          char32_t low = ScanHexQuad();
          if (IsLowSurrogate(low)) {
            c = CombineSurrogates(c, low);
          } else {
            cur_ = second;  // not a pair: the next escape stands on its own
          }
        }
        if (IsHighSurrogate(c) || IsLowSurrogate(c)) valid = false;
        if constexpr (kResolve) AppendUtf8(*out, c);
        // `ScanHexQuad` has already moved past the digits, so this path skips the single step that
        // the one-letter escapes take below.
        run = cur_;
        continue;
      default:
        Fail(JsonFault::kInvalidCharacter, cur_, kEscapes);
    }
    if constexpr (kResolve) *out += static_cast<char>(c);
    ++cur_;
    run = cur_;
  }
}

char32_t StrictJsonReader::ScanHexQuad() {
  char32_t c = 0;
  for (int i = 0; i < 4; ++i, ++cur_) {
    if (cur_ == end_) FailEnd("a hexadecimal digit");
    int digit = HexValue(*cur_);
    if (digit < 0) Fail(JsonFault::kInvalidCharacter, cur_, "a hexadecimal digit");
    c = (c << 4) | static_cast<char32_t>(digit);
  }
  return c;
}

const char* StrictJsonReader::ScanDigits(const char* p) {
  if (p == end_) FailEnd("a digit");
  if (!IsDigit(*p)) Fail(JsonFault::kInvalidCharacter, p, "a digit");
  while (p != end_ && IsDigit(*p)) ++p;
  return p;
}

// Checks the whole number grammar but computes only integers. After a leading zero no further
// digit is taken: "01" reads as 0 and the "1" is left for the next call to refuse. With `value`
// null, only the syntax and the cursor matter.
bool StrictJsonReader::ScanNumber(int32_t* value) {
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 31;  // of -2147483648
  const char* p = cur_;
  bool negative = *p == '-';
  if (negative) ++p;
  uint64_t magnitude = 0;
  if (p != end_ && *p == '0') {
    ++p;  // a leading zero stands alone
  } else {
    if (p == end_) FailEnd("a digit");
    if (!IsDigit(*p)) Fail(JsonFault::kInvalidCharacter, p, "a digit");
    do {
      // Past the range the value no longer matters, only that it is too big.
      if (magnitude <= kMinMagnitude) magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
      ++p;
    } while (p != end_ && IsDigit(*p));
  }
  bool integer = true;
  if (p != end_ && *p == '.') {
    integer = false;
    p = ScanDigits(p + 1);
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    p = ScanDigits(p);
  }
  cur_ = p;
  // The negative range reaches one further: 2147483648 is refused, while -2147483648 is accepted.
  if (!integer || magnitude > (negative ? kMinMagnitude : kMinMagnitude - 1)) return false;
  if (value != nullptr) {
    // Negating in 64 bits keeps 2147483648 representable until the sign is applied.
    auto signed_magnitude = static_cast<int64_t>(magnitude);
    *value = static_cast<int32_t>(negative ? -signed_magnitude : signed_magnitude);
  }
  return true;
}

// Points at the first byte that differs. Nothing after the literal is examined, so the "x" of
// "truex" is left for the next call.
void StrictJsonReader::ScanLiteral(std::string_view literal) {
  for (char expected : literal) {
    if (cur_ != end_ && *cur_ == expected) {
      ++cur_;
      continue;
    }
    std::string quoted(1, '\'');
    quoted.append(literal).push_back('\'');
    if (cur_ == end_) FailEnd(quoted);
    Fail(JsonFault::kInvalidCharacter, cur_, quoted);
  }
}

void StrictJsonReader::FailAtEndOfValue() {
  // Only the top-level value is looked for outside every object and array.
  if (depth_ == 0) Fail(JsonFault::kNoValue, cur_);
  FailEnd("a JSON value");
}

// Used where a new token should begin. Faults inside a number, escape or literal call `Fail`
// directly, so a '/' there is an ordinary invalid character.
void StrictJsonReader::FailUnexpected(const char* at, std::string_view expected) {
  // "/" can begin nothing in strict JSON but a comment.
  if (*at == '/') Fail(JsonFault::kComment, at);
  Fail(JsonFault::kInvalidCharacter, at, expected);
}

void StrictJsonReader::FailEnd(std::string_view expected) {
  Fail(JsonFault::kUnexpectedEnd, end_, expected);
}

// The position is worked out only now, from the start of the text, so reading keeps no line count.
// Steps for member "a" and index 2 give the path "$.a[2]".
void StrictJsonReader::Fail(JsonFault fault, const char* at, std::string_view detail) {
  LinePosition position =
      LinePositionOf(std::string_view(begin_, static_cast<size_t>(end_ - begin_)), static_cast<size_t>(at - begin_));
  std::string path = "$";
  for (size_t i = 0; i < path_size_; ++i) {
    const PathStep& step = path_[i];
    if (step.name.empty()) {
      path.push_back('[');
      path.append(std::to_string(step.index)).push_back(']');
    } else {
      path += ".";
      path += step.name;
    }
  }
  throw Error(ErrorKind::kJson, FaultSentence(fault, at, detail) + " Path: " + path +
                                    " | LineNumber: " + std::to_string(position.line) +
                                    " | BytePositionInLine: " + std::to_string(position.byte) + ".");
}

}  // namespace tessaline

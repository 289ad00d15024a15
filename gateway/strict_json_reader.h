#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/scan.h"

namespace tessaline {

/// The JSON kind of the next value, as its first byte tells it.
enum class JsonToken { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };

/// The faults of a JSON text; each has one sentence in the message table.
enum class JsonFault {
  kNoValue,
  kInvalidCharacter,
  kUnexpectedEnd,
  kComment,
  kTrailingComma,
  kMaxDepth,
  kAfterValue,
  kCannotConvert,
  kRefused,  // the caller's own fault; the caller words its sentence
};

/// A strict pull reader of one UTF-8 JSON text (RFC 8259), in one pass over a
/// view of the text, which must outlive the reader. A UTF-8 byte-order mark at
/// the very start is skipped and is no part of the text: lines and byte
/// positions count from the byte after it. Comments, trailing commas and more
/// than `kMaxNestingDepth` open objects and arrays are refused.
///
/// Every fault raises an Error of kind kJson: a sentence, then
/// " Path: <path> | LineNumber: <line> | BytePositionInLine: <byte>.", where the
/// path is the one the caller has pushed ("$" when nothing is pushed), the line
/// is counted by line feeds from 0 and the byte position is the 0-based offset
/// within that line of the point at which reading stopped: the offending byte,
/// the end of the text when it ends too early, the closing bracket after a
/// trailing comma, the bracket that opens one level too many, and the first
/// byte of a value that cannot be converted.
///
/// Texts: a stored text (`ReadText`) must be valid UTF-8 without lone
/// surrogate escapes. Member names and skipped strings are checked only for
/// their JSON syntax (quotes, escapes, no raw control characters): nothing of
/// them is kept, and a name that is not valid UTF-8 cannot equal an ASCII name
/// anyway, so refusing it would only turn a skipped member into a failure.
class StrictJsonReader {
 public:
  explicit StrictJsonReader(std::string_view text);

  /// Skips white space and tells the kind of the value that starts there,
  /// without consuming it. At the end of the text this is the "no JSON value"
  /// fault for the top-level value and an early end anywhere else.
  JsonToken PeekValue() {
    SkipWhiteSpace();
    if (cur_ == end_) FailAtEndOfValue();
    token_start_ = cur_;
    switch (*cur_) {
      case '{': return JsonToken::kObject;
      case '[': return JsonToken::kArray;
      case '"': return JsonToken::kString;
      case 't': return JsonToken::kTrue;
      case 'f': return JsonToken::kFalse;
      case 'n': return JsonToken::kNull;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        return JsonToken::kNumber;
      default: FailUnexpected(cur_, "a JSON value");
    }
  }

  /// Consumes the "{" that `PeekValue` saw. False when the object is empty
  /// (its "}" is consumed too); true when a member name follows.
  bool BeginObject();
  /// Reads a member name (after `BeginObject` or `NextMember` gave true) and
  /// its ":". The name has its escapes resolved; the view lasts until the next
  /// call.
  std::string_view ReadMemberName();
  /// After a member's value: true at "," followed by a member name, false at
  /// the closing "}", which it consumes.
  bool NextMember();

  /// Consumes the "[" that `PeekValue` saw. False when the array is empty
  /// (its "]" is consumed too); true when an element follows.
  bool BeginArray();
  /// After an element: true at "," followed by an element, false at the
  /// closing "]", which it consumes.
  bool NextElement();

  /// Reads the string that `PeekValue` saw into `out`, escapes resolved.
  /// False when the text is not valid UTF-8 or holds a lone surrogate escape;
  /// the string is consumed either way.
  bool ReadText(std::string& out);
  /// Reads the number that `PeekValue` saw. False when it has a fraction or an
  /// exponent or lies outside the 32-bit signed range; consumed either way.
  bool ReadInt32(int32_t& value);
  /// Reads the null that `PeekValue` saw.
  void ReadNull() { ScanLiteral("null"); }
  /// Reads the next value whole and keeps nothing of it.
  void SkipValue();
  /// After the top-level value: only white space may follow.
  void ExpectEnd();

  /// The "cannot be converted to <kind_name>" fault for the value that
  /// `PeekValue` last saw. A string, number or literal is read first, so that
  /// a malformed token is reported as such; an object or array fails at once.
  [[noreturn]] void FailCannotConvert(std::string_view kind_name);
  /// A fault of the caller's own, worded by `sentence`, at the point reached.
  [[noreturn]] void FailRefused(std::string_view sentence) { Fail(JsonFault::kRefused, cur_, sentence); }

  /// Steps of the path that fault messages name: ".name" and "[index]".
  /// `name` must outlive the step.
  void PushMember(std::string_view name) { path_[path_size_++] = {name, 0}; }
  void PushIndex(size_t index) { path_[path_size_++] = {std::string_view(), index}; }
  void PopPath() { --path_size_; }

  /// Bytes of the text not yet read.
  size_t Remaining() const { return static_cast<size_t>(end_ - cur_); }

 private:
  struct PathStep {
    std::string_view name;  // empty for an array element
    size_t index;
  };

  void SkipWhiteSpace() {
    while (cur_ != end_ && (*cur_ == ' ' || *cur_ == '\n' || *cur_ == '\r' || *cur_ == '\t')) ++cur_;
  }
  // Consume the bracket that opens or closes an object or array.
  void EnterLevel();
  void LeaveLevel();
  void ExpectColon();
  // kStore copies the text into *out with its escapes resolved and checks its
  // UTF-8; kName resolves into *out only when the name has escapes, and gives
  // a view of the text otherwise; kSkip only checks the syntax.
  enum class StringUse { kStore, kName, kSkip };
  template <StringUse kUse>
  std::string_view ScanString(std::string* out, bool& valid);
  bool ScanNumber(int32_t* value);
  const char* ScanDigits(const char* p);
  void ScanLiteral(std::string_view literal);
  char32_t ScanHexQuad();

  [[noreturn]] void FailAtEndOfValue();
  [[noreturn]] void FailUnexpected(const char* at, std::string_view expected);
  [[noreturn]] void FailEnd(std::string_view expected);
  [[noreturn]] void Fail(JsonFault fault, const char* at, std::string_view detail = {});

  const char* begin_;
  const char* cur_;
  const char* end_;
  const char* token_start_;
  int depth_ = 0;
  std::string name_;
  // A step names the member or element being read in one open object or array.
  std::array<PathStep, kMaxNestingDepth> path_;
  size_t path_size_ = 0;
};

}  // namespace tessaline

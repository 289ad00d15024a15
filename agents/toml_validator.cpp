#include "agents/toml_validator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/scan.h"
#include "base/unicode.h"

namespace tessaline {
namespace {

constexpr std::string_view kValidationPrefix = "Generated TOML failed validation: ";
constexpr uint32_t kNone = UINT32_MAX;
constexpr int kEnd = -1;  // what At() gives past the end of the text

/// Classes of the ASCII bytes, so that the hot loops test one table entry.
enum : uint8_t {
  kBareKey = 1,       // A-Z a-z 0-9 - _
  kWord = 2,          // characters of numbers, dates, true, false, inf and nan
  kBasicPlain = 4,    // stands for itself in a basic string
  kLiteralPlain = 8,  // stands for itself in a literal string
  kCommentPlain = 16, // stands for itself in a comment
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 128; ++c) {
    uint8_t k = 0;
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_') k |= kBareKey;
    if (alnum || c == '-' || c == '_' || c == '+' || c == '.' || c == ':') k |= kWord;
    bool printable = c == '\t' || (c >= 0x20 && c < 0x7F);
    if (printable && c != '"' && c != '\\') k |= kBasicPlain;
    if (printable && c != '\'') k |= kLiteralPlain;
    if (printable) k |= kCommentPlain;
    classes[static_cast<size_t>(c)] = k;
  }
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

bool Has(int c, uint8_t cls) { return c >= 0 && (kClasses[static_cast<size_t>(c)] & cls) != 0; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(int c) { return HexValue(c) >= 0; }
bool IsBlank(int c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(int c) { return c == '\n' || c == '\r'; }

/// Control characters and other characters that cannot be shown as they are
/// appear in messages as "U+" and four or more upper-case hexadecimal digits.
std::string CodePointName(char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (; c != 0 || digits.size() < 4; c >>= 4) digits.insert(digits.begin(), kHex[c & 0xF]);
  return "U+" + digits;
}

std::string ControlCharacterMessage(unsigned char c) {
  return "Invalid control character found " + CodePointName(c);
}

/// A piece of the text in a message, between backticks and cut short when long.
std::string Quoted(std::string_view word) {
  constexpr size_t kShown = 40;
  std::string out(1, '`');
  out += word.substr(0, kShown);
  if (word.size() > kShown) out += "...";
  out += '`';
  return out;
}

/// A position in the text; the column is counted only when a message needs it.
struct Mark {
  size_t offset;
  size_t line_start;
  uint32_t line;
};

struct RawDiagnostic {
  Mark at;
  std::string message;
};

// --- Numbers and dates -----------------------------------------------------
// Each check returns null for a valid word, otherwise why it is not.

/// Digits with single underscores between them; `p` stands on a digit.
const char* ScanDigits(std::string_view s, size_t& p, bool (*is_digit)(int)) {
  while (p < s.size()) {
    if (is_digit(s[p])) {
      ++p;
    } else if (s[p] == '_') {
      if (p + 1 >= s.size() || !is_digit(s[p + 1])) return "an underscore must stand between two digits";
      ++p;
    } else {
      break;
    }
  }
  return nullptr;
}

bool IsOctalDigit(int c) { return c >= '0' && c <= '7'; }
bool IsBinaryDigit(int c) { return c == '0' || c == '1'; }

/// The value of digits (with underscores) in a base, against a limit.
bool FitsIn(std::string_view digits, unsigned base, uint64_t limit) {
  uint64_t value = 0;
  for (char ch : digits) {
    if (ch == '_') continue;
    auto d = static_cast<uint64_t>(HexValue(static_cast<unsigned char>(ch)));
    if (value > (limit - d) / base) return false;
    value = value * base + d;
  }
  return true;
}

const char* CheckNumber(std::string_view word) {
  size_t p = 0;
  bool has_sign = word[0] == '+' || word[0] == '-';
  bool negative = word[0] == '-';
  if (has_sign) p = 1;
  std::string_view rest = word.substr(p);
  if (rest == "inf" || rest == "nan") return nullptr;
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
    if (has_sign) return "a hexadecimal, octal or binary integer takes no sign";
    bool (*is_digit)(int) = rest[1] == 'x' ? IsHexDigit : rest[1] == 'o' ? IsOctalDigit : IsBinaryDigit;
    unsigned base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
    std::string_view digits = rest.substr(2);
    if (digits.empty() || !is_digit(digits[0])) return "digits must follow the prefix";
    size_t q = 0;
    if (const char* why = ScanDigits(digits, q, is_digit)) return why;
    if (q != digits.size()) return "it is not a number";
    if (!FitsIn(digits, base, INT64_MAX)) return "the integer does not fit in 64 bits";
    return nullptr;
  }
  if (p >= word.size() || !IsDigit(word[p])) return "it is not a number";
  const size_t int_begin = p;
  if (const char* why = ScanDigits(word, p, IsDigit)) return why;
  std::string_view int_part = word.substr(int_begin, p - int_begin);
  if (int_part.size() > 1 && int_part[0] == '0') return "leading zeros are not allowed";
  bool is_float = false;
  if (p < word.size() && word[p] == '.') {
    ++p;
    if (p >= word.size() || !IsDigit(word[p])) return "a digit must follow the decimal point";
    if (const char* why = ScanDigits(word, p, IsDigit)) return why;
    is_float = true;
  }
  if (p < word.size() && (word[p] == 'e' || word[p] == 'E')) {
    ++p;
    if (p < word.size() && (word[p] == '+' || word[p] == '-')) ++p;
    if (p >= word.size() || !IsDigit(word[p])) return "the exponent has no digits";
    if (const char* why = ScanDigits(word, p, IsDigit)) return why;
    is_float = true;
  }
  if (p != word.size()) return "it is not a number";
  if (!is_float && !FitsIn(int_part, 10, negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX})) {
    return "the integer does not fit in 64 bits";
  }
  return nullptr;
}

bool DigitsAt(std::string_view s, size_t p, size_t count) {
  if (p + count > s.size()) return false;
  for (size_t i = p; i < p + count; ++i) {
    if (!IsDigit(s[i])) return false;
  }
  return true;
}

unsigned TwoDigits(std::string_view s, size_t p) {
  return static_cast<unsigned>((s[p] - '0') * 10 + (s[p + 1] - '0'));
}

/// HH:MM:SS with an optional fraction, from `p`; moves `p` past it.
const char* CheckPartialTime(std::string_view s, size_t& p) {
  if (!DigitsAt(s, p, 2) || p + 8 > s.size() || s[p + 2] != ':' || !DigitsAt(s, p + 3, 2) ||
      s[p + 5] != ':' || !DigitsAt(s, p + 6, 2)) {
    return "a time is written HH:MM:SS";
  }
  if (TwoDigits(s, p) > 23) return "the hour must be from 00 to 23";
  if (TwoDigits(s, p + 3) > 59) return "the minute must be from 00 to 59";
  // 60 is a leap second, which RFC 3339 allows.
  if (TwoDigits(s, p + 6) > 60) return "the second must be from 00 to 60";
  p += 8;
  if (p < s.size() && s[p] == '.') {
    ++p;
    if (!DigitsAt(s, p, 1)) return "a digit must follow the decimal point of the seconds";
    while (p < s.size() && IsDigit(s[p])) ++p;
  }
  return nullptr;
}

const char* CheckDateTime(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || !DigitsAt(s, 5, 2) || s[7] != '-' || !DigitsAt(s, 8, 2)) {
    return "a date is written YYYY-MM-DD";
  }
  unsigned year = TwoDigits(s, 0) * 100 + TwoDigits(s, 2);
  unsigned month = TwoDigits(s, 5);
  unsigned day = TwoDigits(s, 8);
  if (month < 1 || month > 12) return "the month must be from 01 to 12";
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned days = month == 2 && leap ? 29 : kDays[month - 1];
  if (day < 1 || day > days) return "the day does not exist in that month";
  if (s.size() == 10) return nullptr;  // local date
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return "a date and a time are joined by `T` or a blank";
  size_t p = 11;
  if (const char* why = CheckPartialTime(s, p)) return why;
  if (p == s.size()) return nullptr;  // local date-time
  if ((s[p] == 'Z' || s[p] == 'z') && p + 1 == s.size()) return nullptr;
  if ((s[p] == '+' || s[p] == '-') && p + 6 == s.size() && DigitsAt(s, p + 1, 2) && s[p + 3] == ':' &&
      DigitsAt(s, p + 4, 2)) {
    if (TwoDigits(s, p + 1) > 23) return "the hour of the offset must be from 00 to 23";
    if (TwoDigits(s, p + 4) > 59) return "the minute of the offset must be from 00 to 59";
    return nullptr;
  }
  return "the offset is written Z or +HH:MM or -HH:MM";
}

const char* CheckLocalTime(std::string_view s) {
  size_t p = 0;
  if (const char* why = CheckPartialTime(s, p)) return why;
  if (p != s.size()) return "a local time has no offset";
  return nullptr;
}

// --- Definitions -----------------------------------------------------------

enum class NodeKind : uint8_t { kTable, kArrayOfTables, kValue };

/// How a table came to be; it decides what may later add to it.
enum class TableState : uint8_t {
  kImplicit,  // only the parent of a deeper header's table: a header may still define it
  kHeader,    // defined by [header] (or the document, or an element of [[header]])
  kDotted,    // defined by dotted keys: open to them, closed to headers
  kInline,    // an inline table: closed to everything after it
};

struct Node {
  uint32_t parent;        // for the dotted path in messages
  std::string_view name;  // the key's name, decoded
  NodeKind kind;
  TableState state;
  uint32_t span;          // where it was defined, for messages
  uint32_t last_element;  // arrays of tables: the element that keys go to
};

/// The source text of a definition. A key/value runs from its key through its
/// value. A table header runs from its "[" through the end of the last
/// key/value of its section (comment lines and blank lines between them
/// included, comments and blanks after the last one left out), or is the
/// header alone when the section sets no key.
struct Span {
  Mark start;
  size_t end;
};

struct Segment {
  std::string_view name;
  Mark at;
};

/// One pass over the text: a recursive-descent reader with one method per
/// grammar rule, which also keeps the tree of key paths for the definition
/// rules while no syntax error has been seen.
class Parser {
 public:
  explicit Parser(std::string_view text, std::string_view source_name)
      : text_(text), source_name_(source_name) {
    // About one key in 30 bytes of a config; growing past it is fine too.
    nodes_.reserve(text.size() / 30 + 16);
    spans_.reserve(text.size() / 30 + 16);
    nodes_.push_back({0, {}, NodeKind::kTable, TableState::kHeader, 0, kNone});
    spans_.push_back({{0, 0, 1}, 0});
  }

  std::vector<Diagnostic> Run();

 private:
  // --- scanning
  int At(size_t i) const { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : kEnd; }
  int Cur() const { return At(pos_); }
  bool AtEnd() const { return pos_ >= text_.size(); }
  Mark Here() const { return {pos_, line_start_, line_}; }
  /// 1-based column of `at`, in code points since its line's start.
  int Column(const Mark& at);
  /// The character at `p` as a message names it ("`x`", "U+0001", "a line end").
  std::string Describe(size_t p) const;

  void StructureError(const Mark& at, std::string message) { structure_.push_back({at, std::move(message)}); }
  void TokenError(const Mark& at, std::string message) { token_.push_back({at, std::move(message)}); }
  bool SyntaxClean() const { return structure_.empty() && token_.empty(); }

  /// One level deeper into arrays and inline tables; throws at the limit.
  void Enter();
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  /// LF or CR LF at pos_; a CR alone is reported and read as a line end.
  void ConsumeLineEnd();
  /// The same inside a single-line string, where the caller reports it.
  void ConsumeLineEndInString();
  /// A character of a comment or string that is not plain ASCII: a
  /// non-ASCII one, which must be valid UTF-8, or a control character.
  void ConsumeOtherCharacter();
  /// From "#" up to the line end, which stays.
  void SkipComment();
  void SkipBlanksCommentsAndLineEnds();
  /// Recovery: up to the next line end.
  void SkipRestOfLine();

  // --- grammar: the bool methods return false after a problem of structure,
  // and the document then reads on at the next line.
  void ParseDocument();
  bool ParseHeader();
  bool ParseKeyValue(uint32_t table);
  bool ParseKey();
  bool ParseSimpleKey();
  /// A single-line basic ('"') or literal ('\'') string at pos_; returns its content.
  std::string_view ParseString(char quote);
  /// A multi-line basic or literal string at its three opening quotes.
  void ParseMultiLineString(char quote);
  void ParseEscape(bool multi_line);
  void ParseHexEscape(const Mark& at, size_t digits);
  bool ParseValue(uint32_t owner, bool in_array);
  bool ParseArray(uint32_t owner);
  bool ParseInlineTable(uint32_t table);
  bool ParseWord();
  /// The name that a quoted key's content stands for, kept in decoded_.
  std::string_view DecodeKey(std::string_view content);

  // --- definitions
  /// The child `name` of `table`, or kNone.
  uint32_t Find(uint32_t table, std::string_view name) const;
  /// A node that no name reaches (an element of an array of tables, say).
  uint32_t NewNode(uint32_t parent, std::string_view name, NodeKind kind, TableState state, uint32_t span);
  /// A new child `name` of `table`.
  uint32_t Add(uint32_t table, std::string_view name, NodeKind kind, TableState state, uint32_t span);
  uint32_t NewSpan(const Mark& start) {
    spans_.push_back({start, pos_});
    return static_cast<uint32_t>(spans_.size() - 1);
  }
  /// A table for the keys of a section whose header failed, so that they are still read.
  uint32_t Scratch() { return NewNode(0, {}, NodeKind::kTable, TableState::kHeader, 0); }
  uint32_t DefineTable(const Mark& at, size_t first, bool array, uint32_t span, bool& owns_span);
  uint32_t DefineKey(const Mark& at, uint32_t table, size_t first, bool inline_table, uint32_t span);
  /// Reports at `at` that `node` is already defined.
  void Redefinition(const Mark& at, uint32_t node);

  std::string_view text_;
  std::string_view source_name_;
  size_t pos_ = 0;
  size_t line_start_ = 0;
  uint32_t line_ = 1;
  int depth_ = 1;

  std::vector<RawDiagnostic> structure_;
  std::vector<RawDiagnostic> token_;
  std::vector<RawDiagnostic> definition_;

  std::vector<Segment> segments_;    // keys being read; inner keys stack on outer ones
  std::deque<std::string> decoded_;  // names of quoted keys that hold escapes
  std::vector<Node> nodes_;          // node 0 is the document
  std::vector<Span> spans_;
  /// The children of every table in one open-addressing hash table keyed by
  /// (table, name): a slot holds the hash and the child, whose node gives
  /// its table and name. No allocation per key, one probe run per look-up.
  struct Slot {
    uint32_t hash;
    uint32_t node;  // kNone: the slot is free
  };
  static uint32_t Hash(uint32_t table, std::string_view name);
  void GrowChildren();
  std::vector<Slot> children_;
  size_t child_count_ = 0;
  uint32_t section_ = 0;           // the table that the current section's keys go to
  uint32_t section_span_ = kNone;  // the span that the section's keys lengthen

  // Column cache: diagnostics come mostly in text order, so counting goes on
  // from the last one on the same line.
  size_t column_line_start_ = SIZE_MAX;
  size_t column_offset_ = 0;
  int column_ = 1;
};

int Parser::Column(const Mark& at) {
  size_t p = at.line_start;
  int column = 1;
  if (column_line_start_ == at.line_start && column_offset_ <= at.offset) {
    p = column_offset_;
    column = column_;
  }
  while (p < at.offset) {
    DecodeUtf8(text_, p);
    ++column;
  }
  column_line_start_ = at.line_start;
  column_offset_ = p;
  column_ = column;
  return column;
}

std::string Parser::Describe(size_t p) const {
  int c = At(p);
  if (c == kEnd) return "the end of the text";
  if (IsLineEnd(c)) return "a line end";
  if (c < 0x80) {
    if (!IsPrintableAscii(static_cast<unsigned char>(c))) return CodePointName(static_cast<char32_t>(c));
    return Quoted(text_.substr(p, 1));
  }
  size_t q = p;
  char32_t decoded = DecodeUtf8(text_, q);
  if (decoded == kReplacementCharacter && text_.substr(p, q - p) != "\xEF\xBF\xBD") {
    return "an invalid UTF-8 sequence";
  }
  return Quoted(text_.substr(p, q - p)) + " (" + CodePointName(decoded) + ")";
}

void Parser::Enter() {
  if (++depth_ <= kMaxNestingDepth) return;
  Mark at = Here();
  throw Error(ErrorKind::kToml, "The TOML text nests arrays and inline tables deeper than " +
                                    std::to_string(kMaxNestingDepth) + " levels, at " + std::string(source_name_) +
                                    "(" + std::to_string(at.line) + "," + std::to_string(Column(at)) + ")");
}

void Parser::ConsumeLineEnd() {
  if (text_[pos_] == '\r' && At(pos_ + 1) != '\n') {
    TokenError(Here(), "Invalid \\r not followed by \\n");
    ++pos_;  // read on as if the line ended here
    return;
  }
  pos_ += text_[pos_] == '\r' ? 2 : 1;
  ++line_;
  line_start_ = pos_;
}

/// Inside a single-line string the line end itself is the problem, reported once.
void Parser::ConsumeLineEndInString() {
  if (text_[pos_] == '\r' && At(pos_ + 1) != '\n') {
    ++pos_;
    return;
  }
  pos_ += text_[pos_] == '\r' ? 2 : 1;
  ++line_;
  line_start_ = pos_;
}

void Parser::ConsumeOtherCharacter() {
  const Mark at = Here();
  if (static_cast<unsigned char>(text_[pos_]) < 0x80) {
    TokenError(at, ControlCharacterMessage(static_cast<unsigned char>(text_[pos_])));
    ++pos_;
  } else if (DecodeUtf8(text_, pos_) == kReplacementCharacter &&
             text_.substr(at.offset, pos_ - at.offset) != "\xEF\xBF\xBD") {
    TokenError(at, "Invalid UTF-8 byte sequence");
  }
}

void Parser::SkipComment() {
  ++pos_;  // '#'
  for (;;) {
    while (pos_ < text_.size() && Has(static_cast<unsigned char>(text_[pos_]), kCommentPlain)) ++pos_;
    int c = Cur();
    if (c == kEnd || IsLineEnd(c)) return;
    ConsumeOtherCharacter();
  }
}

void Parser::SkipBlanksCommentsAndLineEnds() {
  for (;;) {
    int c = Cur();
    if (IsBlank(c)) {
      ++pos_;
    } else if (IsLineEnd(c)) {
      ConsumeLineEnd();
    } else if (c == '#') {
      SkipComment();
    } else {
      return;
    }
  }
}

void Parser::SkipRestOfLine() {
  while (pos_ < text_.size() && !IsLineEnd(text_[pos_])) ++pos_;
}

void Parser::ParseDocument() {
  while (!AtEnd()) {
    SkipBlanks();
    int c = Cur();
    if (c == kEnd) break;
    if (IsLineEnd(c)) {
      ConsumeLineEnd();
      continue;
    }
    if (c == '#') {
      SkipComment();
      continue;
    }
    bool ok;
    const char* what;
    if (c == '[') {
      ok = ParseHeader();
      what = "the table header";
    } else if (Has(c, kBareKey) || c == '"' || c == '\'') {
      ok = ParseKeyValue(section_);
      if (ok && section_span_ != kNone) spans_[section_span_].end = pos_;
      what = "the value";
    } else {
      StructureError(Here(), "Expected a key or a table header, found " + Describe(pos_));
      ok = false;
      what = "";
    }
    if (ok) {
      SkipBlanks();
      if (Cur() == '#') SkipComment();
      if (!AtEnd() && !IsLineEnd(Cur())) {
        StructureError(Here(), std::string("Expected the end of the line after ") + what + ", found " + Describe(pos_));
        ok = false;
      }
    }
    if (!ok) {
      // Recover on the next line; the nested values that were open are dropped.
      SkipRestOfLine();
      depth_ = 1;
    }
  }
}

bool Parser::ParseHeader() {
  const Mark start = Here();
  const bool array = At(pos_ + 1) == '[';
  pos_ += array ? 2 : 1;
  SkipBlanks();
  const size_t first = segments_.size();
  if (!ParseKey()) {
    segments_.resize(first);
    return false;
  }
  SkipBlanks();
  if (Cur() != ']' || (array && At(pos_ + 1) != ']')) {
    Mark at = Here();
    if (Cur() == ']') ++at.offset;  // the second bracket is missing
    StructureError(at, std::string(array ? "Expected `]]` to close the array-of-tables header, found "
                                         : "Expected `]` to close the table header, found ") +
                           Describe(at.offset));
    segments_.resize(first);
    return false;
  }
  pos_ += array ? 2 : 1;
  if (SyntaxClean()) {
    bool owns_span = false;
    uint32_t span = NewSpan(start);
    section_ = DefineTable(start, first, array, span, owns_span);
    section_span_ = owns_span ? span : kNone;
  } else {
    section_ = kNone;
    section_span_ = kNone;
  }
  segments_.resize(first);
  return true;
}

bool Parser::ParseKeyValue(uint32_t table) {
  const Mark start = Here();
  const size_t first = segments_.size();
  if (!ParseKey()) {
    segments_.resize(first);
    return false;
  }
  SkipBlanks();
  if (Cur() != '=') {
    StructureError(Here(), "Expected `=` after the key, found " + Describe(pos_));
    segments_.resize(first);
    return false;
  }
  ++pos_;
  SkipBlanks();
  uint32_t leaf = kNone;
  uint32_t span = kNone;
  if (table != kNone && SyntaxClean()) {
    span = NewSpan(start);
    leaf = DefineKey(start, table, first, Cur() == '{', span);
  }
  segments_.resize(first);
  if (!ParseValue(leaf, false)) return false;
  if (span != kNone) spans_[span].end = pos_;
  return true;
}

bool Parser::ParseKey() {
  for (;;) {
    if (!ParseSimpleKey()) return false;
    SkipBlanks();
    if (Cur() != '.') return true;
    ++pos_;
    SkipBlanks();
  }
}

bool Parser::ParseSimpleKey() {
  const Mark at = Here();
  int c = Cur();
  if (Has(c, kBareKey)) {
    const size_t begin = pos_;
    while (pos_ < text_.size() && Has(static_cast<unsigned char>(text_[pos_]), kBareKey)) ++pos_;
    segments_.push_back({text_.substr(begin, pos_ - begin), at});
    return true;
  }
  if (c == '"' || c == '\'') {
    if (At(pos_ + 1) == c && At(pos_ + 2) == c) {
      StructureError(at, "A multi-line string cannot be a key");
      return false;
    }
    std::string_view name = ParseString(static_cast<char>(c));
    if (c == '"' && SyntaxClean() && name.find('\\') != std::string_view::npos) name = DecodeKey(name);
    segments_.push_back({name, at});
    return true;
  }
  StructureError(at, "Expected a key, found " + Describe(pos_));
  return false;
}

/// The content of a quoted key whose escapes have all been read as valid.
std::string_view Parser::DecodeKey(std::string_view content) {
  std::string& out = decoded_.emplace_back();
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '\\') {
      out += content[i];
      continue;
    }
    char e = content[++i];
    size_t digits = 0;
    switch (e) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1B'; break;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      default: out += e; break;  // '"' and '\\'
    }
    if (digits != 0) {
      char32_t value = 0;
      for (size_t k = 0; k < digits; ++k) value = value * 16 + static_cast<char32_t>(HexValue(content[++i]));
      AppendUtf8(out, value);
    }
  }
  return out;
}

std::string_view Parser::ParseString(char quote) {
  const Mark open = Here();
  // A backslash stands for itself in a literal string, so only a basic string meets it below.
  const uint8_t plain = quote == '"' ? kBasicPlain : kLiteralPlain;
  const size_t begin = ++pos_;
  bool newline_reported = false;
  for (;;) {
    while (pos_ < text_.size() && Has(static_cast<unsigned char>(text_[pos_]), plain)) ++pos_;
    int c = Cur();
    if (c == kEnd) {
      TokenError(open, "The string is not closed before the end of the text");
      return text_.substr(begin);
    }
    if (c == quote) return text_.substr(begin, pos_++ - begin);
    if (c == '\\') {
      ParseEscape(false);
    } else if (IsLineEnd(c)) {
      // Read on to the closing quote: a value with a line end in it then
      // gives this one report rather than a trail of errors on the next line.
      if (!newline_reported) TokenError(Here(), "Invalid newline in a string");
      newline_reported = true;
      ConsumeLineEndInString();
    } else {
      ConsumeOtherCharacter();
    }
  }
}

void Parser::ParseMultiLineString(char quote) {
  const Mark open = Here();
  const uint8_t plain = quote == '"' ? kBasicPlain : kLiteralPlain;
  pos_ += 3;
  // A line end right after the opening quotes is no part of the string.
  if (Cur() == '\n' || (Cur() == '\r' && At(pos_ + 1) == '\n')) ConsumeLineEnd();
  for (;;) {
    while (pos_ < text_.size() && Has(static_cast<unsigned char>(text_[pos_]), plain)) ++pos_;
    int c = Cur();
    if (c == kEnd) {
      TokenError(open, "The multi-line string is not closed before the end of the text");
      return;
    }
    if (c == quote) {
      // Up to two quotes may stand right before the closing three.
      size_t run = 1;
      while (run < 6 && At(pos_ + run) == quote) ++run;
      pos_ += std::min<size_t>(run, 5);
      if (run >= 3) return;
    } else if (c == '\\') {
      ParseEscape(true);
    } else if (IsLineEnd(c)) {
      ConsumeLineEnd();
    } else {
      ConsumeOtherCharacter();
    }
  }
}

void Parser::ParseEscape(bool multi_line) {
  const Mark at = Here();
  int e = At(pos_ + 1);
  switch (e) {
    case 'b': case 't': case 'n': case 'f': case 'r': case '"': case '\\':
    case 'e':  // TOML 1.1
      pos_ += 2;
      return;
    case 'x': ParseHexEscape(at, 2); return;  // TOML 1.1
    case 'u': ParseHexEscape(at, 4); return;
    case 'U': ParseHexEscape(at, 8); return;
    default: break;
  }
  if (multi_line && (IsBlank(e) || IsLineEnd(e))) {
    // A backslash at the end of a line joins the lines: it takes the blanks
    // and line ends after it.
    size_t p = pos_ + 1;
    while (IsBlank(At(p))) ++p;
    if (IsLineEnd(At(p))) {
      pos_ = p;
      for (int c = Cur(); IsBlank(c) || IsLineEnd(c); c = Cur()) {
        if (IsBlank(c)) {
          ++pos_;
        } else {
          ConsumeLineEnd();
        }
      }
      return;
    }
  }
  if (e > 0x20 && e < 0x7F) {
    TokenError(at, std::string("Invalid escape sequence `\\") + static_cast<char>(e) + "`");
    pos_ += 2;
  } else {
    // What follows is read on its own: a line end, a control character, ...
    TokenError(at, "Invalid escape sequence: a backslash followed by " + Describe(pos_ + 1));
    ++pos_;
  }
}

void Parser::ParseHexEscape(const Mark& at, size_t digits) {
  const char letter = text_[pos_ + 1];
  size_t p = pos_ + 2;
  char32_t value = 0;
  for (size_t k = 0; k < digits; ++k, ++p) {
    if (!IsHexDigit(At(p))) {
      TokenError(at, std::string("The escape sequence `\\") + letter + "` needs " + std::to_string(digits) +
                         " hexadecimal digits");
      pos_ = p;
      return;
    }
    value = value * 16 + static_cast<char32_t>(HexValue(At(p)));
  }
  pos_ = p;
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    TokenError(at, "The escape sequence " + Quoted(text_.substr(at.offset, p - at.offset)) +
                       " is not a Unicode scalar value");
  }
}

bool Parser::ParseValue(uint32_t owner, bool in_array) {
  int c = Cur();
  switch (c) {
    case '"':
    case '\'':
      if (At(pos_ + 1) == c && At(pos_ + 2) == c) {
        ParseMultiLineString(static_cast<char>(c));
      } else {
        ParseString(static_cast<char>(c));
      }
      return true;
    case '[':
      return ParseArray(owner);
    case '{': {
      uint32_t table = owner;
      if (in_array) {
        // An inline table in an array is a table of its own, named in
        // messages after the array's key.
        table = owner != kNone && SyntaxClean()
                    ? NewNode(nodes_[owner].parent, nodes_[owner].name, NodeKind::kTable, TableState::kInline,
                              nodes_[owner].span)
                    : kNone;
      }
      return ParseInlineTable(table);
    }
    default:
      break;
  }
  if (Has(c, kWord) && c != '_' && c != '.' && c != ':') return ParseWord();
  StructureError(Here(), "Expected a value, found " + Describe(pos_));
  return false;
}

bool Parser::ParseArray(uint32_t owner) {
  Enter();
  ++pos_;  // '['
  for (;;) {
    SkipBlanksCommentsAndLineEnds();
    if (Cur() == ']') break;
    if (AtEnd()) {
      StructureError(Here(), "Expected `]` to close the array, found the end of the text");
      return false;
    }
    if (!ParseValue(owner, true)) return false;
    SkipBlanksCommentsAndLineEnds();
    if (Cur() == ',') {
      ++pos_;
      continue;
    }
    if (Cur() == ']') break;
    StructureError(Here(), "Expected `,` or `]` after a value in the array, found " + Describe(pos_));
    return false;
  }
  ++pos_;  // ']'
  --depth_;
  return true;
}

/// TOML 1.1: line breaks and comments between the key/value pairs, and a
/// trailing comma.
bool Parser::ParseInlineTable(uint32_t table) {
  Enter();
  ++pos_;  // '{'
  SkipBlanksCommentsAndLineEnds();
  while (Cur() != '}') {
    int c = Cur();
    if (!Has(c, kBareKey) && c != '"' && c != '\'') {
      StructureError(Here(), "Expected a key or `}` in the inline table, found " + Describe(pos_));
      return false;
    }
    if (!ParseKeyValue(table)) return false;
    SkipBlanksCommentsAndLineEnds();
    if (Cur() == ',') {
      ++pos_;
      SkipBlanksCommentsAndLineEnds();
    } else if (Cur() != '}') {
      StructureError(Here(), "Expected `,` or `}` after a value in the inline table, found " + Describe(pos_));
      return false;
    }
  }
  ++pos_;  // '}'
  --depth_;
  return true;
}

bool Parser::ParseWord() {
  const Mark at = Here();
  const size_t begin = pos_;
  while (pos_ < text_.size() && Has(static_cast<unsigned char>(text_[pos_]), kWord)) ++pos_;
  std::string_view word = text_.substr(begin, pos_ - begin);
  // A blank may join a date and a time.
  if (word.size() == 10 && DigitsAt(word, 0, 4) && word[4] == '-' && At(pos_) == ' ' && IsDigit(At(pos_ + 1)) &&
      IsDigit(At(pos_ + 2)) && At(pos_ + 3) == ':') {
    ++pos_;
    while (pos_ < text_.size() && Has(static_cast<unsigned char>(text_[pos_]), kWord)) ++pos_;
    word = text_.substr(begin, pos_ - begin);
  }
  if (!IsDigit(word[0]) && word[0] != '+' && word[0] != '-') {
    if (word == "true" || word == "false" || word == "inf" || word == "nan") return true;
    StructureError(at, "Expected a value, found " + Quoted(word));
    return false;
  }
  const char* why;
  const char* what;
  if (DigitsAt(word, 0, 4) && word.size() > 4 && word[4] == '-') {
    why = CheckDateTime(word);
    what = word.size() > 10 ? "date-time" : "date";
  } else if (DigitsAt(word, 0, 2) && word.size() > 2 && word[2] == ':') {
    why = CheckLocalTime(word);
    what = "time";
  } else {
    why = CheckNumber(word);
    what = "number";
  }
  if (why != nullptr) TokenError(at, std::string("Invalid ") + what + " " + Quoted(word) + ": " + why);
  return true;
}

uint32_t Parser::Hash(uint32_t table, std::string_view name) {
  uint64_t h = 0xCBF29CE484222325ull ^ table;  // FNV-1a, then a final mix for the low bits
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

uint32_t Parser::Find(uint32_t table, std::string_view name) const {
  if (children_.empty()) return kNone;
  const uint32_t hash = Hash(table, name);
  const size_t mask = children_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = children_[i];
    if (slot.node == kNone) return kNone;
    if (slot.hash == hash && nodes_[slot.node].parent == table && nodes_[slot.node].name == name) return slot.node;
  }
}

void Parser::GrowChildren() {
  std::vector<Slot> old = std::move(children_);
  children_.assign(old.empty() ? 256 : old.size() * 2, Slot{0, kNone});
  const size_t mask = children_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.node == kNone) continue;
    size_t i = slot.hash & mask;
    while (children_[i].node != kNone) i = (i + 1) & mask;
    children_[i] = slot;
  }
}

uint32_t Parser::NewNode(uint32_t parent, std::string_view name, NodeKind kind, TableState state, uint32_t span) {
  nodes_.push_back({parent, name, kind, state, span, kNone});
  return static_cast<uint32_t>(nodes_.size() - 1);
}

uint32_t Parser::Add(uint32_t table, std::string_view name, NodeKind kind, TableState state, uint32_t span) {
  uint32_t node = NewNode(table, name, kind, state, span);
  if (2 * (child_count_ + 1) > children_.size()) GrowChildren();
  const uint32_t hash = Hash(table, name);
  const size_t mask = children_.size() - 1;
  size_t i = hash & mask;
  while (children_[i].node != kNone) i = (i + 1) & mask;
  children_[i] = {hash, node};
  ++child_count_;
  return node;
}

/// Finds or makes the table that a [header] or [[header]] opens. `owns_span`
/// tells whether the section's keys lengthen the header's span.
uint32_t Parser::DefineTable(const Mark& at, size_t first, bool array, uint32_t span, bool& owns_span) {
  owns_span = false;
  uint32_t table = 0;
  const size_t last = segments_.size() - 1;
  for (size_t i = first; i < last; ++i) {
    uint32_t child = Find(table, segments_[i].name);
    if (child == kNone) {
      child = Add(table, segments_[i].name, NodeKind::kTable, TableState::kImplicit, span);
    } else if (nodes_[child].kind == NodeKind::kArrayOfTables) {
      child = nodes_[child].last_element;
    } else if (nodes_[child].kind == NodeKind::kValue || nodes_[child].state == TableState::kInline) {
      Redefinition(at, child);
      return Scratch();
    }
    table = child;
  }
  const std::string_view name = segments_[last].name;
  uint32_t node = Find(table, name);
  if (array) {
    if (node == kNone) {
      node = Add(table, name, NodeKind::kArrayOfTables, TableState::kHeader, span);
    } else if (nodes_[node].kind != NodeKind::kArrayOfTables) {
      Redefinition(at, node);
      return Scratch();
    }
    // Each [[header]] starts a new element, a table that no name reaches.
    uint32_t element = NewNode(table, name, NodeKind::kTable, TableState::kHeader, span);
    nodes_[node].last_element = element;
    owns_span = true;
    return element;
  }
  if (node == kNone) {
    owns_span = true;
    return Add(table, name, NodeKind::kTable, TableState::kHeader, span);
  }
  Node& existing = nodes_[node];
  if (existing.kind == NodeKind::kTable && existing.state == TableState::kImplicit) {
    existing.state = TableState::kHeader;
    existing.span = span;
    owns_span = true;
    return node;
  }
  Redefinition(at, node);
  // The keys of a table defined twice go to the first definition, so that
  // each key that both define is reported too.
  return existing.kind == NodeKind::kTable && existing.state != TableState::kInline ? node : Scratch();
}

/// Defines the key of a key/value pair below `table`; returns the node of its
/// value, or kNone when the key cannot be defined there.
uint32_t Parser::DefineKey(const Mark& at, uint32_t table, size_t first, bool inline_table, uint32_t span) {
  const size_t last = segments_.size() - 1;
  for (size_t i = first; i < last; ++i) {
    uint32_t child = Find(table, segments_[i].name);
    if (child == kNone) {
      child = Add(table, segments_[i].name, NodeKind::kTable, TableState::kDotted, span);
    } else {
      Node& node = nodes_[child];
      if (node.kind != NodeKind::kTable || node.state == TableState::kHeader || node.state == TableState::kInline) {
        Redefinition(at, child);
        return kNone;
      }
      if (node.state == TableState::kImplicit) {
        node.state = TableState::kDotted;
        node.span = span;
      }
    }
    table = child;
  }
  const std::string_view name = segments_[last].name;
  if (uint32_t existing = Find(table, name); existing != kNone) {
    Redefinition(at, existing);
    return kNone;
  }
  return inline_table ? Add(table, name, NodeKind::kTable, TableState::kInline, span)
                      : Add(table, name, NodeKind::kValue, TableState::kHeader, span);
}

void Parser::Redefinition(const Mark& at, uint32_t node) {
  std::vector<std::string_view> names;
  for (uint32_t n = node; n != 0; n = nodes_[n].parent) names.push_back(nodes_[n].name);
  std::string message = "The key `";
  for (size_t i = names.size(); i-- > 0;) {
    message += names[i];
    if (i != 0) message += '.';
  }
  const Span& span = spans_[nodes_[node].span];
  message += "` is already defined at (" + std::to_string(span.start.line) + "," +
             std::to_string(Column(span.start)) + ") with `";
  for (char c : text_.substr(span.start.offset, span.end - span.start.offset)) {
    if (c == '\n') {
      message += "\xE2\x90\xA4";  // ␤
    } else if (c == '\r') {
      message += "\xE2\x90\x8D";  // ␍
    } else {
      message += c;
    }
  }
  message += "` and cannot be redefined";
  definition_.push_back({at, std::move(message)});
}

std::vector<Diagnostic> Parser::Run() {
  ParseDocument();
  std::vector<Diagnostic> out;
  auto emit = [&](std::vector<RawDiagnostic>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const RawDiagnostic& a, const RawDiagnostic& b) { return a.at.offset < b.at.offset; });
    for (RawDiagnostic& d : list) {
      out.push_back({std::string(source_name_), static_cast<int>(d.at.line), Column(d.at), DiagnosticKind::kError,
                     std::move(d.message)});
    }
  };
  if (SyntaxClean()) {
    emit(definition_);
  } else {
    emit(structure_);
    emit(token_);
  }
  return out;
}

}  // namespace

std::string Diagnostic::ToString() const {
  return source_name + "(" + std::to_string(line) + "," + std::to_string(column) + ") : " +
         (kind == DiagnosticKind::kError ? "error" : "warning") + " : " + message;
}

std::vector<Diagnostic> ParseToml(std::string_view text, std::string_view source_name) {
  return Parser(text, source_name).Run();
}

void ValidateToml(std::string_view text) {
  std::vector<Diagnostic> diagnostics = ParseToml(text, kGeneratedConfigSourceName);
  if (std::none_of(diagnostics.begin(), diagnostics.end(),
                   [](const Diagnostic& d) { return d.kind == DiagnosticKind::kError; })) {
    return;
  }
  std::string message(kValidationPrefix);
  for (size_t i = 0; i < diagnostics.size(); ++i) {
    if (i != 0) message += "; ";
    message += diagnostics[i].ToString();
  }
  throw Error(ErrorKind::kToml, std::move(message));
}

}  // namespace tessaline

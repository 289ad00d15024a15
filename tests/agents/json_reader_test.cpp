/*
 * Pins down the JSON parser through two tables and two tests of its limits. One table pairs bad
 * texts with the full error message, position included; ParseFailure runs the parser and hands
 * back that message, and the expected side is glued together from the shared message constants and
 * At. The other table pairs good texts with what WriteIndentedJson makes of the parsed value, so
 * those cases depend on the writer as well. The last tests build deep nesting and long strings in
 * code, around the sizes where the parser could go wrong.
 */
#include "agents/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "agents/json_writer.h"
#include "base/error.h"

namespace tessaline {
namespace {

// Repeat("[", 3) gives "[[["; a count of zero or less gives an empty string.
std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// The message that parsing `text` fails with, or "parsed" when it does not fail.
std::string ParseFailure(const std::string& text) {
  try {
    ParseJsonWithComments(text);
  } catch (const Error& error) {
    // A non-fatal check, so a wrong kind is reported and the message is still returned for
    // comparison. Exceptions of other types are not caught here.
    EXPECT_EQ(error.kind(), ErrorKind::kJson);
    return error.message();
  }
  // A marker that matches none of the expected messages, so a text that is wrongly accepted shows
  // up as a mismatch.
  return "parsed";
}

// Both numbers count from zero, and the leading blank joins the position to the message before it:
// At(1, 5) gives " LineNumber: 1 | BytePositionInLine: 5."
std::string At(int line, int byte) {
  return " LineNumber: " + std::to_string(line) + " | BytePositionInLine: " + std::to_string(byte) + ".";
}

// Raised when the text holds nothing but white space and comments. These strings must stay above
// kFailures: its entries copy from them during start-up, and objects in one source file are
// initialized from top to bottom.
const std::string kNoTokens =
    "The input does not contain any JSON tokens. Expected the input to start with a valid JSON token, when "
    "isFinalBlock is true.";
// Raised when the text ends between tokens while a bracket is still open. If it ends inside a
// token, the token's own message wins: "[" gives this one, but "[\"abc" gives kStringNotClosed and
// "[nul" the one for literals.
const std::string kStillOpen =
    "Expected depth to be zero at the end of the JSON payload. There is an open JSON object or array that should "
    "be closed.";
// The bracket that would open level 65 decides the wording, not the containers around it. Each
// {"a": takes 5 bytes, so after 64 of them the inner { stands at byte 64 * 5 = 320.
const std::string kObjectTooDeep =
    "The maximum configured depth of 64 has been exceeded. Cannot read next JSON object.";
const std::string kArrayTooDeep = "The maximum configured depth of 64 has been exceeded. Cannot read next JSON array.";
const std::string kCommentNotClosed = "Expected end of comment, but instead reached end of data.";
const std::string kSeparator = "Found invalid line or paragraph separator character while reading a comment.";
const std::string kStringNotClosed = "Expected end of string, but instead reached end of data.";
// The end of the text may finish a number only after a digit: "-12" reads, while "-", "1.", "1e"
// and "1E+" each still need one.
const std::string kNumberNotComplete = "Expected a digit ('0'-'9') within a number, but instead reached end of data.";

// One text the parser must refuse. The message is compared whole, so a change in wording or a
// position off by one byte fails the case.
struct FailureCase {
  std::string text;
  std::string message;  // position included
};

// Positions point at the offending byte; when the text ends too early, at its end.
const FailureCase kFailures[] = {
    // No value at all.
    {"", kNoTokens + At(0, 0)},
    {"   ", kNoTokens + At(0, 3)},
    {"\n\n  ", kNoTokens + At(2, 2)},
    {"\t\r\n", kNoTokens + At(1, 0)},
    {"// only a comment", kNoTokens + At(0, 17)},
    {"/* a\nb */ ", kNoTokens + At(1, 5)},
    {"// a\n/* b */\n", kNoTokens + At(2, 0)},
    // A comment between a member name and its colon.
    {R"({"a" /*c*/: 1})", "'/' is invalid after a property name. Expected a ':'." + At(0, 5)},
    {"{\"a\"\n  // c\n: 1}", "'/' is invalid after a property name. Expected a ':'." + At(1, 2)},
    {R"({"a" 1})", "'1' is invalid after a property name. Expected a ':'." + At(0, 5)},
    {"{\"a\"\x01:1}", "'0x01' is invalid after a property name. Expected a ':'." + At(0, 4)},
    // Depth: the 65th level fails at its bracket.
    {Repeat("[", 65) + Repeat("]", 65), kArrayTooDeep + At(0, 64)},
    {Repeat(R"({"a":)", 64) + "{}" + Repeat("}", 64), kObjectTooDeep + At(0, 320)},
    {Repeat("[", 64) + "{}" + Repeat("]", 64), kObjectTooDeep + At(0, 64)},
    {Repeat(R"({"a":)", 64) + "[]" + Repeat("}", 64), kArrayTooDeep + At(0, 320)},
    {"[\n" + Repeat("[", 64), kArrayTooDeep + At(1, 63)},
    // Line and paragraph separators in a "//" comment.
    {"{} // a\xE2\x80\xA8", kSeparator + At(0, 7)},
    {"{}\n//\xE2\x80\xA9 b\n", kSeparator + At(1, 2)},
    {"// a\xE2\x80\xA8\n{}", kSeparator + At(0, 4)},
    // Unclosed "/*" comments; comments do not nest.
    {"/* never", kCommentNotClosed + At(0, 8)},
    {"{} /* a\n", kCommentNotClosed + At(1, 0)},
    {"/*/", kCommentNotClosed + At(0, 3)},
    {"[1 /* a */ /* b ]", kCommentNotClosed + At(0, 17)},
    {"/* a /* b */ */ {}", "'*' is an invalid start of a value." + At(0, 13)},
    // A '/' that begins no comment.
    {"/", "'/' is an invalid start of a value." + At(0, 0)},
    {"/x", "'/' is an invalid start of a value." + At(0, 0)},
    {"{}/", "'/' is an invalid start of a value." + At(0, 2)},
    {"[1 /x]", "'/' is an invalid start of a value." + At(0, 3)},
    {R"({"a":/ 1})", "'/' is an invalid start of a value." + At(0, 5)},
    // Commas: one trailing comma is allowed, no more and not alone.
    {R"({"a":1,,})", "',' is an invalid start of a property name. Expected a '\"'." + At(0, 7)},
    {"{,}", "',' is an invalid start of a property name. Expected a '\"'." + At(0, 1)},
    {"[1,,]", "',' is an invalid start of a value." + At(0, 3)},
    {"[,]", "',' is an invalid start of a value." + At(0, 1)},
    {"[1,/**/,]", "',' is an invalid start of a value." + At(0, 7)},
    // After the top-level value.
    {"{} x", "'x' is invalid after a single JSON value. Expected end of data." + At(0, 3)},
    {"{}{}", "'{' is invalid after a single JSON value. Expected end of data." + At(0, 2)},
    {"{} \x7F", "'0x7F' is invalid after a single JSON value. Expected end of data." + At(0, 3)},
    {"1 2", "'2' is invalid after a single JSON value. Expected end of data." + At(0, 2)},
    {"01", "'1' is invalid after a single JSON value. Expected end of data." + At(0, 1)},
    {"truex", "'x' is invalid after a single JSON value. Expected end of data." + At(0, 4)},
    // Values.
    {"x", "'x' is an invalid start of a value." + At(0, 0)},
    {"\x01", "'0x01' is an invalid start of a value." + At(0, 0)},
    {"\xC3\xA9", "'0xC3' is an invalid start of a value." + At(0, 0)},
    {"\xEF\xBB\xBF{}", "'0xEF' is an invalid start of a value." + At(0, 0)},  // the mark is the file layer's
    {"[}", "'}' is an invalid start of a value." + At(0, 1)},
    {"[.5]", "'.' is an invalid start of a value." + At(0, 1)},
    {"+1", "'+' is an invalid start of a value." + At(0, 0)},
    {"True", "'T' is an invalid start of a value." + At(0, 0)},
    {"'a'", "''' is an invalid start of a value." + At(0, 0)},
    // Objects and arrays.
    {"{1:2}", "'1' is an invalid start of a property name. Expected a '\"'." + At(0, 1)},
    {R"({"a":1 "b":2})", "'\"' is invalid after a value. Expected a ',' or '}'." + At(0, 7)},
    {R"({"a":1])", "']' is invalid after a value. Expected a ',' or '}'." + At(0, 6)},
    {"[1 2]", "'2' is invalid after a value. Expected a ',' or ']'." + At(0, 3)},
    {"[1}", "'}' is invalid after a value. Expected a ',' or ']'." + At(0, 2)},
    {"[01]", "'1' is invalid after a value. Expected a ',' or ']'." + At(0, 2)},
    // The text ends inside an object or array.
    {"[", kStillOpen + At(0, 1)},
    {"{", kStillOpen + At(0, 1)},
    {R"({"a")", kStillOpen + At(0, 4)},
    {R"({"a" )", kStillOpen + At(0, 5)},
    {R"({"a":)", kStillOpen + At(0, 5)},
    {R"({"a":1)", kStillOpen + At(0, 6)},
    {R"({"a":1,)", kStillOpen + At(0, 7)},
    {"[1,", kStillOpen + At(0, 3)},
    {"[[1]\n// c", kStillOpen + At(1, 4)},
    // Strings.
    {"[\"abc", kStringNotClosed + At(0, 5)},
    {"\"a\\", kStringNotClosed + At(0, 3)},
    {"\"\\u12", kStringNotClosed + At(0, 5)},
    {"\"\\ud83d\\", kStringNotClosed + At(0, 8)},
    {"\"a\nb\"", "'0x0A' is invalid within a JSON string. The string should be correctly escaped." + At(0, 2)},
    {"\"\t\"", "'0x09' is invalid within a JSON string. The string should be correctly escaped." + At(0, 1)},
    {"\"\\x\"",
     "'x' is an invalid escapable character within a JSON string. The string should be correctly escaped." +
         At(0, 2)},
    {"\"\\U0041\"",
     "'U' is an invalid escapable character within a JSON string. The string should be correctly escaped." +
         At(0, 2)},
    {"\"\\u12G4\"",
     "'G' is not a hex digit following '\\u' within a JSON string. The string should be correctly escaped." +
         At(0, 5)},
    {"\"\\ud83d\\u12x4\"",
     "'x' is not a hex digit following '\\u' within a JSON string. The string should be correctly escaped." +
         At(0, 11)},
    {"{\"\xC3\xA9\" x}", "'x' is invalid after a property name. Expected a ':'." + At(0, 6)},  // bytes, not characters
    // Numbers.
    {"-", kNumberNotComplete + At(0, 1)},
    {"[-x]",
     "'x' is invalid within a number, immediately after a sign character ('+' or '-'). Expected a digit ('0'-'9')." +
         At(0, 2)},
    {"1.", kNumberNotComplete + At(0, 2)},
    {"1.x",
     "'x' is invalid within a number, immediately after a decimal point ('.'). Expected a digit ('0'-'9')." +
         At(0, 2)},
    {"1e", kNumberNotComplete + At(0, 2)},
    {"1ex",
     "'x' is invalid within a number, immediately after an exponent ('e' or 'E'). Expected a sign or a digit "
     "('0'-'9')." +
         At(0, 2)},
    {"1E+", kNumberNotComplete + At(0, 3)},
    {"1e+x",
     "'x' is invalid within a number, immediately after a sign character ('+' or '-'). Expected a digit ('0'-'9')." +
         At(0, 3)},
    // Literals.
    {"tru", "Expected the literal 'true', but instead reached end of data." + At(0, 3)},
    {"[nul", "Expected the literal 'null', but instead reached end of data." + At(0, 4)},
    {"fals", "Expected the literal 'false', but instead reached end of data." + At(0, 4)},
    {"trux", "'x' is an invalid JSON literal. Expected the literal 'true'." + At(0, 3)},
    {"nUll", "'U' is an invalid JSON literal. Expected the literal 'null'." + At(0, 1)},
    {"{\n  \"a\": tru\n}", "'0x0A' is an invalid JSON literal. Expected the literal 'true'." + At(1, 10)},
    // Carriage returns do not count as line ends.
    {"{\r\r x", "'x' is an invalid start of a property name. Expected a '\"'." + At(0, 4)},
};

// Runs the whole table. Each check is non-fatal, so one bad case does not hide the ones after it.
TEST(ParseJsonWithComments, FailsWithMessageAndPosition) {
  for (const FailureCase& c : kFailures) {
    // PrintToString quotes the text and escapes control characters, which keeps cases such as a
    // lone \x01 readable in the failure output.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(ParseFailure(c.text), c.message);
  }
}

// One text the parser must accept. The result is compared as written text rather than as a tree,
// so a case shows what survives: comments vanish, number spellings stay.
struct ReadCase {
  std::string text;
  std::string written;  // the indented text of what was read
};

const ReadCase kReads[] = {
    // Comments and trailing commas leave nothing behind.
    {"// head\n{/*a*/\"a\":/*c*/1/*d*/,/*e*/}// tail", "{\n  \"a\": 1\n}"},
    {"[1//c\n,2,]", "[\n  1,\n  2\n]"},
    {"{\"a\": [1,], \"b\": {\"c\": 2,},}", "{\n  \"a\": [\n    1\n  ],\n  \"b\": {\n    \"c\": 2\n  }\n}"},
    {"// a\r{}", "{}"},  // a carriage return ends a "//" comment
    {"{}/* a\xE2\x80\xA8 */", "{}"},  // separators are allowed in "/*" comments
    {"{}//", "{}"},
    {"{} /**/", "{}"},
    {"/***/[]", "[]"},
    {"/* a * / b **/1", "1"},
    {"\"/* not a comment */\"", "\"/* not a comment */\""},
    {"\"// \xE2\x80\xA8\"", "\"// \\u2028\""},
    // Numbers keep their text.
    {"[1.50, 1E+2, -0, 0.0e-0, 12345678901234567890, -1.5e10]",
     "[\n  1.50,\n  1E+2,\n  -0,\n  0.0e-0,\n  12345678901234567890,\n  -1.5e10\n]"},
    // Escapes are resolved, then written in the one escaping.
    {R"(["\u00e9", "\u00E9", "é", "\/", "a\"\\\b\f\n\r\t"])",
     "[\n  \"\\u00E9\",\n  \"\\u00E9\",\n  \"\\u00E9\",\n  \"/\",\n  \"a\\u0022\\\\\\b\\f\\n\\r\\t\"\n]"},
    {R"(["\ud83d\ude00", "😀", "\uD83D\uDE00"])",
     "[\n  \"\\uD83D\\uDE00\",\n  \"\\uD83D\\uDE00\",\n  \"\\uD83D\\uDE00\"\n]"},
    // Lone surrogates and invalid UTF-8 become U+FFFD.
    {R"(["\ud800x", "\udc00", "\ud800\u0041", "\ud800\ud800", "\ude00\ud83d"])",
     "[\n  \"\\uFFFDx\",\n  \"\\uFFFD\",\n  \"\\uFFFDA\",\n  \"\\uFFFD\\uFFFD\",\n  \"\\uFFFD\\uFFFD\"\n]"},
    {"[\"a\xFF" "b\", \"\xE2\x82\", \"\xC3\", \"\xED\xA0\x80\"]",
     "[\n  \"a\\uFFFDb\",\n  \"\\uFFFD\",\n  \"\\uFFFD\",\n  \"\\uFFFD\\uFFFD\\uFFFD\"\n]"},
    {R"({"a\u0000b": "\u0000"})", "{\n  \"a\\u0000b\": \"\\u0000\"\n}"},
    // Top-level values of every kind, with white space around.
    {" true ", "true"},
    {"false", "false"},
    {"\n null\n", "null"},
    {"\"x\"", "\"x\""},
    {"-12", "-12"},
    {"{\"a\":{},\"b\":[],\"c\":[{}]}", "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {}\n  ]\n}"},
    // Repeated names are kept as read.
    {R"({"a":1,"a":2})", "{\n  \"a\": 1,\n  \"a\": 2\n}"},
};

TEST(ParseJsonWithComments, ReadsAndWritesBack) {
  for (const ReadCase& c : kReads) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    // Caught inside the loop, so a text that is refused reports the parser's message and the next
    // case still runs. An error that escaped would end the test at the first refusal.
    try {
      EXPECT_EQ(WriteIndentedJson(ParseJsonWithComments(c.text)), c.written);
    } catch (const Error& error) {
      ADD_FAILURE() << error.message();
    }
  }
}

// The accepted side of the depth limit; kFailures holds the refused side at 65 levels.
TEST(ParseJsonWithComments, ReadsSixtyFourLevels) {
  JsonValue arrays = ParseJsonWithComments(Repeat("[", 64) + Repeat("]", 64));
  const JsonValue* inner = &arrays;
  // `inner` starts at level 1, and 63 steps take it to level 64, the innermost array, which has to
  // be empty.
  for (int level = 1; level < 64; ++level) {
    // Asserted rather than expected, because the next line takes element 0 and must not run on an
    // empty array.
    ASSERT_EQ(inner->AsArray().size(), 1u) << level;
    inner = &inner->AsArray()[0];
  }
  EXPECT_TRUE(inner->AsArray().empty());

  // Here 63 wrappers and the innermost {} make up the 64 levels.
  JsonValue objects = ParseJsonWithComments(Repeat(R"({"a":)", 63) + "{}" + Repeat("}", 63));
  // The outermost object counts as level 1, and each non-empty object adds one for the object
  // under its "a": 1 + 63 = 64.
  int depth = 1;
  for (const JsonValue* value = &objects; !value->AsObject().empty(); value = value->AsObject().Find("a")) ++depth;
  EXPECT_EQ(depth, 64);
}

TEST(ParseJsonWithComments, KeepsStringsWhole) {
  // Across the inline limit of the model and the eight-byte scanning steps.
  for (size_t length : {0u, 1u, 7u, 8u, 9u, 13u, 14u, 15u, 16u, 17u, 100u, 5000u}) {
    SCOPED_TRACE(length);
    std::string plain(length, 'x');
    EXPECT_EQ(ParseJsonWithComments("\"" + plain + "\"").text(), plain);
    std::string accented;
    // Every third character is a two-byte é, starting with the first. Length 7 gives é at 0, 3 and
    // 6 plus four y, which is 10 bytes, so the byte length differs from `length`.
    for (size_t i = 0; i < length; ++i) accented += i % 3 == 0 ? "\xC3\xA9" : "y";
    EXPECT_EQ(ParseJsonWithComments("\"" + accented + "\"").text(), accented);
    // An escape between two plain runs makes the parser join three pieces. At length 0 the escape
    // directly follows the opening quote and directly precedes the closing one.
    EXPECT_EQ(ParseJsonWithComments("\"" + plain + "\\n" + plain + "\"").text(), plain + "\n" + plain);
    EXPECT_EQ(ParseFailure("\"" + plain + "\n\""),
              "'0x0A' is invalid within a JSON string. The string should be correctly escaped." +
                  At(0, static_cast<int>(length) + 1));
  }
}

}  // namespace
}  // namespace tessaline

/*
 * Pins down the exact text of the JSON writer: which characters it escapes, how it indents, and
 * how it writes bare top-level values and numbers. A second group covers IndentedJsonStream, which
 * builds the same text piece by piece. There the helper Stream walks a parsed document, opening
 * containers down to a chosen level and adding the rest whole, and the result has to equal what
 * WriteIndentedJson gives for the full document. The escape cases are built directly from values,
 * without the parser.
 */
#include "agents/json_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "agents/json_reader.h"
#include "base/scan.h"

namespace tessaline {
namespace {

struct EscapeCase {
  // A std::string, since one case holds a single zero byte, which a plain literal would lose as
  // its terminator.
  std::string text;     // UTF-8
  std::string written;  // between the quotation marks
};

// Characters above U+FFFF are written as a surrogate pair. For U+1F600, subtracting 0x10000 leaves
// 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00. Among the
// invalid cases, the cut-off E2 82 gives one U+FFFD, but C0 AF gives two, because C0 can never
// start a sequence.
const EscapeCase kEscapes[] = {
    {"\b", "\\b"},
    {"\t", "\\t"},
    {"\n", "\\n"},
    {"\f", "\\f"},
    {"\r", "\\r"},
    {"\\", "\\\\"},
    {"\"", "\\u0022"},
    {"&", "\\u0026"},
    {"'", "\\u0027"},
    {"+", "\\u002B"},
    {"<", "\\u003C"},
    {">", "\\u003E"},
    {"`", "\\u0060"},
    {std::string(1, '\0'), "\\u0000"},
    {"\x01", "\\u0001"},
    {"\x0B", "\\u000B"},
    {"\x1B", "\\u001B"},
    {"\x1F", "\\u001F"},
    {"\x7F", "\\u007F"},
    {"\xC2\x80", "\\u0080"},
    {"\xC3\xA9", "\\u00E9"},
    {"\xE2\x80\xA8", "\\u2028"},
    {"\xEF\xBB\xBF", "\\uFEFF"},
    {"\xEF\xBF\xBD", "\\uFFFD"},
    {"\xEF\xBF\xBF", "\\uFFFF"},
    {"\xF0\x90\x80\x80", "\\uD800\\uDC00"},
    {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
    {"\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},
    // Printable ASCII apart from the eight stands for itself, the slash included.
    {" !#$%()*,-./0123456789:;=?@AZ[]^_az{|}~", " !#$%()*,-./0123456789:;=?@AZ[]^_az{|}~"},
    {"a\"b&c<d+e\tf", "a\\u0022b\\u0026c\\u003Cd\\u002Be\\tf"},
    // Invalid UTF-8 and encoded surrogates come out as U+FFFD.
    {"a\xFF" "b", "a\\uFFFDb"},
    {"\x80", "\\uFFFD"},
    {"\xC3", "\\uFFFD"},
    {"\xE2\x82", "\\uFFFD"},
    {"\xC0\xAF", "\\uFFFD\\uFFFD"},
    {"\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},
    {"\xF4\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
};

TEST(WriteIndentedJson, EscapesStrings) {
  for (const EscapeCase& c : kEscapes) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(WriteIndentedJson(JsonValue::String(c.text)), "\"" + c.written + "\"");
    // Names are escaped the same way.
    JsonObject object;
    // A new object for each case, so the expected text has exactly one member.
    object.Set(c.text, JsonValue::Null());
    EXPECT_EQ(WriteIndentedJson(object), "{\n  \"" + c.written + "\": null\n}");
  }
}

TEST(WriteIndentedJson, EscapesLongStringsThroughout) {
  std::string text, written;
  // Each round adds 18 bytes and expects 27 characters, so the input grows to 5400 bytes and the
  // output to 8100. Plain runs and escapes alternate all the way, which would show text lost or
  // doubled at any point along it.
  for (int i = 0; i < 300; ++i) {
    text += "plain text run \xC3\xA9<";
    written += "plain text run \\u00E9\\u003C";
  }
  EXPECT_EQ(WriteIndentedJson(JsonValue::String(text)), "\"" + written + "\"");
}

TEST(WriteIndentedJson, IndentsTwoBlanksPerLevel) {
  JsonObject inner;
  inner.Set("c", JsonValue::Null());
  JsonArray list;
  list.Add(JsonValue::Number(1));
  // The containers are built from the inside out, and each is moved into its parent once it is
  // complete, so it must not be used afterwards.
  list.Add(std::move(inner));
  list.Add(JsonArray());
  JsonObject middle;
  middle.Set("b", std::move(list));
  middle.Set("e", JsonObject());
  JsonObject top;
  top.Set("a", std::move(middle));
  top.Set("f", JsonArray());
  top.Set("g", JsonValue::Boolean(true));
  top.Set("h", JsonValue::Boolean(false));
  top.Set("i", JsonValue::String("x/y"));
  // Empty containers stay on one line as [] and {}, whether they are an element, a member or the
  // last thing in their parent. Members come out in the order they were set.
  EXPECT_EQ(WriteIndentedJson(top),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      {\n"
            "        \"c\": null\n"
            "      },\n"
            "      []\n"
            "    ],\n"
            "    \"e\": {}\n"
            "  },\n"
            "  \"f\": [],\n"
            "  \"g\": true,\n"
            "  \"h\": false,\n"
            "  \"i\": \"x/y\"\n"
            "}");
}

TEST(WriteIndentedJson, WritesTopLevelValuesAlone) {
  EXPECT_EQ(WriteIndentedJson(JsonObject()), "{}");
  EXPECT_EQ(WriteIndentedJson(JsonValue(JsonObject())), "{}");
  EXPECT_EQ(WriteIndentedJson(JsonValue(JsonArray())), "[]");
  // A default-built JsonValue is null.
  EXPECT_EQ(WriteIndentedJson(JsonValue()), "null");
  EXPECT_EQ(WriteIndentedJson(JsonValue::String("")), "\"\"");
  JsonArray nested;
  nested.Add(JsonArray());
  EXPECT_EQ(WriteIndentedJson(JsonValue(std::move(nested))), "[\n  []\n]");
}

TEST(WriteIndentedJson, WritesCreatedNumbersInPlainDecimal) {
  // The two ends of the range matter most: INT32_MIN has no positive counterpart in 32 bits, so
  // code that negates first and then prints digits would fail on it. One million shows that no
  // exponent or grouping appears.
  const std::pair<int32_t, const char*> kNumbers[] = {
      {0, "0"}, {1, "1"}, {-1, "-1"}, {1000000, "1000000"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const auto& [number, written] : kNumbers) {
    EXPECT_EQ(WriteIndentedJson(JsonValue::Number(number)), written);
  }
}

// Streams `value` as the top-level value or as the member `name`: containers
// are opened down to `open_levels` levels, deeper values go in whole. With
// `objects_whole`, an unnamed object that goes in whole takes the JsonObject form.
void Stream(IndentedJsonStream& stream, std::optional<std::string_view> name, const JsonValue& value,
            int open_levels, bool objects_whole) {
  // Scalars cannot be opened, so they go in whole at any level. For {"models": [{}]}, one open
  // level gives OpenObject, Add("models", array), Close; two levels give OpenObject,
  // OpenArray("models"), Add({}), Close, Close.
  if (open_levels == 0 || (!value.IsObject() && !value.IsArray())) {
    if (name) {
      stream.Add(*name, value);
    } else if (objects_whole && value.IsObject()) {
      stream.Add(value.AsObject());
    } else {
      stream.Add(value);
    }
    return;
  }
  if (value.IsObject()) {
    name ? stream.OpenObject(*name) : stream.OpenObject();
    for (const JsonMember& member : value.AsObject().members()) {
      Stream(stream, member.name(), member.value(), open_levels - 1, objects_whole);
    }
  } else {
    name ? stream.OpenArray(*name) : stream.OpenArray();
    for (const JsonValue& element : value.AsArray().elements()) {
      // Array elements have no name, so only they and the top-level value can reach the unnamed
      // calls.
      Stream(stream, std::nullopt, element, open_levels - 1, objects_whole);
    }
  }
  // Matches the one open call made above for this container. The recursion has already closed the
  // containers inside it.
  stream.Close();
}

// The shapes vary what stands before and after a container: empty ones, single and repeated
// siblings, scalars next to containers, and names that need escaping or are empty.
const char* const kStreamedDocuments[] = {
    "[]",
    "{}",
    "null",
    R"("only a string")",
    R"({"models": []})",
    R"({"models": [{}]})",
    R"({"models": [{"slug": "a", "priority": 1}]})",
    R"({"models": [{"slug": "a", "priority": 1}, {"slug": "b", "priority": 2}, {"slug": "c", "priority": 3}]})",
    R"([1, "two", true, false, null, [], {}])",
    R"({"a": {"b": [[], [1, [2, {"c": {}}]], {"d": null, "e": [[[]]]}]}, "f": [], "g": {"h": {}}})",
    R"({"models": [{"levels": [{"effort": "low"}, {"effort": "high"}], "input": ["text"], "tools": []}]})",
    R"({"na\"me<": ["\u00e9\n", "\ud83d\ude00", "&'+>`\\/", "\u0001\u007f"], "\t": "\b\f\r", "": ""})",
};

TEST(IndentedJsonStream, WritesWhatWriteIndentedJsonWritesForTheWholeDocument) {
  for (const char* text : kStreamedDocuments) {
    const JsonValue document = ParseJsonWithComments(text);
    // WriteIndentedJson is the yardstick here; its own output is checked by the tests above.
    const std::string expected = WriteIndentedJson(document);
    // Zero adds the whole document in a single call, and kMaxNestingDepth opens every container in
    // these documents. The values between switch from opening to adding partway down, where
    // indentation could go wrong.
    for (int open_levels : {0, 1, 2, 3, kMaxNestingDepth}) {
      for (bool objects_whole : {false, true}) {
        SCOPED_TRACE(std::string(text) + " opened to level " + std::to_string(open_levels) +
                     (objects_whole ? ", objects whole" : ""));
        IndentedJsonStream stream;
        Stream(stream, std::nullopt, document, open_levels, objects_whole);
        EXPECT_EQ(stream.Take(), expected);
      }
    }
  }
}

// One stream writes two documents in turn. The second starts with an array instead of an object,
// so a comma, indentation or closing bracket left over from the first would show.
TEST(IndentedJsonStream, StartsAnewAfterTake) {
  IndentedJsonStream stream;
  stream.OpenObject();
  stream.OpenArray("models");
  stream.Close();
  stream.Close();
  // Taken only after both containers are closed, with one Close for each open call.
  EXPECT_EQ(stream.Take(), "{\n  \"models\": []\n}");
  stream.OpenArray();
  stream.Add(JsonValue::Number(1));
  stream.Close();
  EXPECT_EQ(stream.Take(), "[\n  1\n]");
}

}  // namespace
}  // namespace tessaline

#include "agents/json_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "agents/json_reader.h"
#include "agents/json_writer.h"
#include "base/error.h"
#include "tests/support/caught_error.h"

namespace tessaline {
namespace {

using testing::Failure;
using testing::FailureOf;

// Keeps the order of members(), so comparing the result checks the order as well as the names.
std::vector<std::string> Names(const JsonObject& object) {
  std::vector<std::string> names;
  for (const JsonMember& member : object.members()) names.emplace_back(member.name());
  return names;
}

// "<prefix><number>"; built in steps, which also spares GCC 12 a false -Wrestrict.
std::string Numbered(std::string prefix, int number) {
  prefix += std::to_string(number);
  return prefix;
}

// AsObject refers into the temporary document, so the object is moved into the return value before
// that document dies at the end of the statement.
JsonObject ParseObject(const std::string& text) { return std::move(ParseJsonWithComments(text).AsObject()); }

TEST(JsonObject, SetReplacesInPlaceAndAppendsNewNames) {
  JsonObject object = ParseObject(R"({"a": 1, "b": 2, "c": 3})");
  // "b" keeps its second place although its value changes from a number to a string, while the
  // unknown "d" goes to the end.
  object.Set("b", JsonValue::String("two"));
  object.Set("d", JsonValue::Number(4));
  object.Set("a", JsonValue());  // an absent value gives null
  EXPECT_EQ(Names(object), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(WriteIndentedJson(object), "{\n  \"a\": null,\n  \"b\": \"two\",\n  \"c\": 3,\n  \"d\": 4\n}");
}

TEST(JsonObject, ComparesNamesExactly) {
  JsonObject object;
  object.Set("provider", JsonValue::Number(1));
  object.Set("Provider", JsonValue::Number(2));
  object.Set("provider ", JsonValue::Number(3));
  // The explicit length keeps the zero byte: eight letters plus one byte make 9. From the bare
  // literal the view would end at the zero byte and equal the first name.
  object.Set(std::string_view("provider\0", 9), JsonValue::Number(4));
  EXPECT_EQ(object.size(), 4u);
  EXPECT_EQ(object.Find("provider")->text(), "1");
  EXPECT_EQ(object.Find("Provider")->text(), "2");
  EXPECT_EQ(object.Find(std::string_view("provider\0", 9))->text(), "4");
  EXPECT_EQ(object.Find("PROVIDER"), nullptr);
  EXPECT_EQ(object.Find("provide"), nullptr);
}

TEST(JsonObject, SetGivesTheStoredValueToChange) {
  JsonObject config;
  // Set returns the value as stored inside config, not a copy, so the member added through this
  // reference appears in the written text. The inner object is filled before config receives its
  // next member.
  JsonObject& providers = config.Set("provider", JsonObject()).AsObject();
  providers.Set("tessaline", JsonValue::String("x"));
  config.Set("after", JsonValue::Boolean(true));
  EXPECT_EQ(WriteIndentedJson(config), "{\n  \"provider\": {\n    \"tessaline\": \"x\"\n  },\n  \"after\": true\n}");
}

TEST(JsonObject, LooksUpManyMembers) {
  // Past the few members that are searched one by one, through a table that
  // must survive growth, replacement and lookups of missing names.
  JsonObject object;
  for (int i = 0; i < 1000; ++i) object.Set(Numbered("k", i), JsonValue::Number(i));
  // Replaces 334 values, for i = 0, 3, up to 999, and must add no members. For example k3 becomes
  // "-3", while k0 stays "0" because an int has no negative zero.
  for (int i = 0; i < 1000; i += 3) object.Set(Numbered("k", i), JsonValue::Number(-i));
  ASSERT_EQ(object.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const JsonValue* value = object.Find(Numbered("k", i));
    ASSERT_NE(value, nullptr) << i;
    EXPECT_EQ(value->text(), std::to_string(i % 3 == 0 ? -i : i));
    // A replaced member keeps its index, so place i still holds the name made from i.
    EXPECT_EQ(object.members()[static_cast<size_t>(i)].name(), Numbered("k", i));
  }
  EXPECT_EQ(object.Find("k1000"), nullptr);
  EXPECT_EQ(object.Find(""), nullptr);

  std::string text = "{";
  // Every member ends in a comma, so the closing brace added below follows a trailing comma, which
  // the parser accepts.
  for (int i = 0; i < 500; ++i) text += '"' + Numbered("n", i) + "\": " + std::to_string(i) + ",";
  JsonObject read = ParseObject(text + "}");
  EXPECT_EQ(read.Find("n499")->text(), "499");
  // Here the members come from the parser instead of Set, and lookup, replacement and appending
  // must work on them just the same.
  read.Set("n0", JsonValue::String("first"));
  read.Set("n500", JsonValue::String("last"));
  EXPECT_EQ(read.members().front().value().text(), "first");
  EXPECT_EQ(read.members().back().name(), "n500");
  EXPECT_EQ(read.Find("n500")->text(), "last");
}

TEST(JsonObject, WritesRepeatedNamesBackUntilLookedInto) {
  const std::string text = R"({"a": 1, "inner": {"x": 1, "x": 2}, "a": 3})";
  const std::string written =
      "{\n  \"a\": 1,\n  \"inner\": {\n    \"x\": 1,\n    \"x\": 2\n  },\n  \"a\": 3\n}";
  JsonObject object = ParseObject(text);
  EXPECT_EQ(WriteIndentedJson(object), written);

  const Failure expected{ErrorKind::kArgument,
                         "An item with the same key has already been added. Key: a (Parameter 'key')"};
  EXPECT_EQ(FailureOf([&] { object.Find("inner"); }), expected);
  EXPECT_EQ(FailureOf([&] { object.Find("missing"); }), expected);  // and every time after
  EXPECT_EQ(FailureOf([&] { object.Set("new", JsonValue()); }), expected);
  EXPECT_EQ(FailureOf([&] { std::as_const(object).Find("a"); }), expected);
  EXPECT_EQ(WriteIndentedJson(object), written);  // nothing was changed
}

TEST(JsonObject, FailsOnTheFirstNameMetTwice) {
  struct Case {
    std::string text;
    std::string name;
  };
  std::string many = "{";
  for (int i = 0; i < 20; ++i) many += '"' + Numbered("m", i) + "\": 0,";
  const Case kCases[] = {
      {R"({"a": 1, "b": 2, "b": 3, "a": 4})", "b"},
      {R"({"a": 1, "b": 2, "a": 3, "b": 4})", "a"},
      {R"({"": 1, "": 2})", ""},
      {R"({"\u00e9": 1, "é": 2})", "\xC3\xA9"},
      {many + R"("m7": 1, "m3": 2})", "m7"},  // a large object: found through the table
      {many + R"("z": 1, "m19": 2})", "m19"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    JsonObject object = ParseObject(c.text);
    EXPECT_EQ(FailureOf([&] { object.Set("x", JsonValue()); }),
              (Failure{ErrorKind::kArgument,
                       "An item with the same key has already been added. Key: " + c.name + " (Parameter 'key')"}));
  }
}

TEST(JsonObject, LooksIntoOneObjectWithoutTheOthers) {
  // The top level has no repeated name; the object inside that is never looked into keeps its two "x".
  JsonObject object = ParseObject(R"({"keep": {"x": 1, "x": 2}, "provider": {"p": 1}})");
  JsonObject& provider = object.Find("provider")->AsObject();
  provider.Set("p", JsonValue::Number(2));
  provider.Set("q", JsonValue::Number(3));
  EXPECT_EQ(WriteIndentedJson(object),
            "{\n  \"keep\": {\n    \"x\": 1,\n    \"x\": 2\n  },\n"
            "  \"provider\": {\n    \"p\": 2,\n    \"q\": 3\n  }\n}");
}

TEST(JsonObject, GrowsAnObjectAndArrayAsRead) {
  JsonValue document = ParseJsonWithComments(
      R"({"first member name": "first value, long enough", "list": ["an element, long enough", 2]})");
  JsonObject& top = document.AsObject();
  for (int i = 0; i < 100; ++i) top.Set(Numbered("added member ", i), JsonValue::String(Numbered("value number ", i)));
  JsonArray& list = top.Find("list")->AsArray();
  for (int i = 0; i < 100; ++i) list.Add(JsonValue::Number(i));
  // The argument lives in the storage that Set may have to enlarge, so its content must survive
  // that growth. The source member stays in place as null, which makes 2 read + 100 added + 1 copy
  // = 103 members.
  top.Set("copy", std::move(*top.Find("first member name")));  // a value of the object itself

  EXPECT_EQ(top.size(), 103u);
  EXPECT_EQ(top.members()[0].name(), "first member name");
  EXPECT_EQ(top.members()[0].value().kind(), JsonKind::kNull);
  EXPECT_EQ(top.Find("copy")->text(), "first value, long enough");
  EXPECT_EQ(top.Find("added member 99")->text(), "value number 99");
  ASSERT_EQ(list.size(), 102u);
  EXPECT_EQ(list[0].text(), "an element, long enough");
  // Two elements were read, so index 101 holds the number added at i = 99.
  EXPECT_EQ(list[101].text(), "99");
}

TEST(JsonValue, OutlivesTheDocumentItCameFrom) {
  const std::string long_text = "a text longer than the fourteen bytes kept inline";
  // Declared outside the block below, so that they are still alive after the document they are
  // filled from has been destroyed.
  JsonValue text, number;
  JsonObject inner;
  JsonArray list;
  {
    JsonValue document = ParseJsonWithComments(R"({"t": ")" + long_text + R"(", "n": 12345678901234567890.5,)" +
                                               R"( "inner": {"k": ")" + long_text + R"("}, "list": [")" + long_text +
                                               R"("]})");
    JsonObject& top = document.AsObject();
    text = std::move(*top.Find("t"));
    number = std::move(*top.Find("n"));
    inner = std::move(top.Find("inner")->AsObject());
    list = std::move(top.Find("list")->AsArray());
    // A value moved out leaves null behind, whereas moving out the object inside a value leaves
    // that value an object, now empty.
    EXPECT_EQ(top.Find("t")->kind(), JsonKind::kNull);
    EXPECT_TRUE(top.Find("inner")->AsObject().empty());
  }
  EXPECT_EQ(text.text(), long_text);
  EXPECT_EQ(number.text(), "12345678901234567890.5");
  EXPECT_EQ(inner.Find("k")->text(), long_text);
  EXPECT_EQ(list[0].text(), long_text);
}

TEST(JsonValue, TakesAValueFromInsideItself) {
  JsonValue document = ParseJsonWithComments(R"({"inner": {"deep": ["a string deep inside the document"]}})");
  // The source sits three levels inside the target. The assignment must take it out before
  // releasing the old tree, or it would read freed memory.
  document = std::move(document.AsObject().Find("inner")->AsObject().Find("deep")->AsArray()[0]);
  EXPECT_EQ(document.text(), "a string deep inside the document");

  JsonObject object = std::move(ParseJsonWithComments(R"({"inner": {"k": "a value of the inner object"}})").AsObject());
  // The same hazard for a JsonObject that is replaced by one of its own descendants.
  object = std::move(object.Find("inner")->AsObject());
  EXPECT_EQ(object.Find("k")->text(), "a value of the inner object");
}

TEST(JsonValue, KeepsTextsOfEveryLength) {
  // Both sides of the inline limit, for strings, names and numbers.
  for (size_t length : {0u, 1u, 13u, 14u, 15u, 16u, 64u, 70000u}) {
    SCOPED_TRACE(length);
    std::string text(length, 'q');
    // A zero byte at the end shows that the stored length counts, not a terminator. At length 1
    // the text is that byte alone; length 0 has no last byte to set.
    if (length > 0) text[length - 1] = '\0';
    EXPECT_EQ(JsonValue::String(text).text(), text);
    JsonObject object;
    object.Set(text, JsonValue::String(text));
    EXPECT_EQ(object.members()[0].name(), text);
    EXPECT_EQ(object.Find(text)->text(), text);
  }
  // Forty digits exceed every built-in integer type, so the number can only come back exactly if
  // its text is kept.
  std::string digits(40, '7');
  EXPECT_EQ(ParseJsonWithComments(digits).text(), digits);
  EXPECT_EQ(ParseJsonWithComments("1.50").kind(), JsonKind::kNumber);
  EXPECT_EQ(ParseJsonWithComments("1.50").text(), "1.50");
  EXPECT_EQ(JsonValue::Number(-7).text(), "-7");
  EXPECT_EQ(JsonValue::Boolean(true).text(), "");
}

TEST(JsonValue, MovesAndReplacesOwnedValues) {
  JsonValue value = JsonValue::String(std::string(100, 'a'));
  JsonValue moved = std::move(value);
  EXPECT_EQ(value.kind(), JsonKind::kNull);  // NOLINT: the moved-from value is null
  EXPECT_EQ(moved.text(), std::string(100, 'a'));
  // From here the target already owns content of another kind each time: a long string gives way
  // to an array, then the array to a short string.
  moved = JsonValue(JsonArray());
  EXPECT_TRUE(moved.IsArray());
  moved = JsonValue::String("short");
  EXPECT_EQ(moved.text(), "short");
}

TEST(JsonValue, RefusesTheWrongKind) {
  JsonValue text = JsonValue::String("x");
  EXPECT_EQ(FailureOf([&] { text.AsObject(); }),
            (Failure{ErrorKind::kInvalidOperation, "The JSON value is not an object."}));
  EXPECT_THROW(JsonValue(JsonObject()).AsArray(), Error);
}

TEST(JsonValue, ComparesContent) {
  const auto parse = [](const char* text) { return ParseJsonWithComments(text); };
  // Spacing and a trailing comma leave no trace in the tree, so they do not affect equality.
  EXPECT_EQ(parse(R"({"a": [1, "x", null, true]})"), parse(R"({ "a" : [ 1 , "x" , null , true , ] })"));
  EXPECT_EQ(parse(R"("\u00e9")"), parse("\"\xC3\xA9\""));
  EXPECT_FALSE(parse(R"({"a": 1, "b": 2})") == parse(R"({"b": 2, "a": 1})"));  // order counts
  EXPECT_FALSE(parse("1.0") == parse("1"));                                     // numbers by their text
  EXPECT_FALSE(parse("\"1\"") == parse("1"));
  EXPECT_FALSE(parse("[1]") == parse("[1, 1]"));
  EXPECT_FALSE(parse("true") == parse("false"));
  // A repeated name counts as a member of its own, and comparing such objects raises no error,
  // unlike looking a name up.
  EXPECT_FALSE(parse(R"({"a": 1, "a": 1})") == parse(R"({"a": 1})"));
}

// ------------------------------------------------- sizes around the chunks

// An array or an object of strings.
struct Shape {
  enum Kind { kArray, kObject } kind;
  size_t count;   // elements or members; members are named m0, m1, ...
  size_t length;  // letters in each string
};

// `length` letters that differ from string to string, so that texts mixed up
// in memory do not read alike.
std::string Letters(size_t length, size_t seed) {
  std::string letters(length, 'a');
  for (size_t i = 0; i < length; ++i) letters[i] = static_cast<char>('a' + (seed + i * 7) % 26);
  return letters;
}

// `text` between quotation marks; in steps, for GCC 12's sake (see Numbered).
std::string Quoted(std::string text) {
  text.insert(text.begin(), '"');
  text += '"';
  return text;
}

// The reader's text (a comment, trailing commas) and the indented text that
// must come back, for an array of `fillers` small objects followed by `large`.
struct DocumentTexts {
  std::string source, indented;
};

DocumentTexts Document(size_t fillers, const Shape& large) {
  DocumentTexts texts{"// sizes\n[", "["};
  for (size_t i = 0; i < fillers; ++i) {
    std::string letters = Letters(50, i);
    texts.source += "{\"f\":\"" + letters + "\",},";
    texts.indented += "\n  {\n    \"f\": \"" + letters + "\"\n  },";
  }
  const bool object = large.kind == Shape::kObject;
  texts.source += object ? "{" : "[";
  texts.indented += object ? "\n  {" : "\n  [";
  for (size_t i = 0; i < large.count; ++i) {
    std::string name = object ? Quoted(Numbered("m", static_cast<int>(i))) : "";
    std::string value = Quoted(Letters(large.length, i));
    texts.source += (object ? name + ":" : "") + value + ",";
    texts.indented += (i > 0 ? ",\n    " : "\n    ") + (object ? name + ": " : "") + value;
  }
  texts.source += object ? "}," : "],";
  texts.indented += object ? "\n  }" : "\n  ]";
  texts.source += "/* end */]";
  texts.indented += "\n]";
  return texts;
}

struct SizeCase {
  size_t used;  // bytes of the reader's memory that small objects take first
  Shape large;
};

// The reader takes memory in chunks of 16 KiB, then 32 KiB, doubling up to
// 1 MiB; a block of more than 256 KiB gets a chunk of its own. A block holds a
// 32-byte header, 16 bytes per element, 32 per member and the texts longer
// than 14 bytes, so one member of 16,320 letters just fills the first chunk.
// The rows sit on both sides of each chunk's size, `used` choosing the chunk
// that comes next.
const SizeCase kSizeCases[] = {
    // The first chunk, 16 KiB.
    {0, {Shape::kObject, 1, 16320}},
    {0, {Shape::kObject, 1, 16330}},
    {0, {Shape::kObject, 1, 16384}},
    {0, {Shape::kArray, 272, 44}},
    {0, {Shape::kArray, 273, 44}},
    {0, {Shape::kArray, 300, 44}},
    {0, {Shape::kArray, 1022, 4}},
    {0, {Shape::kArray, 1023, 4}},
    {0, {Shape::kObject, 511, 4}},
    {0, {Shape::kObject, 512, 4}},
    {0, {Shape::kObject, 520, 30}},
    // Past the first chunk's size, up to a chunk of its own and beyond.
    {0, {Shape::kArray, 100000, 0}},
    {0, {Shape::kObject, 1, 100000}},
    {0, {Shape::kObject, 1, 262000}},
    {0, {Shape::kObject, 1, 262080}},
    {0, {Shape::kObject, 1, 262088}},
    {0, {Shape::kObject, 1, 300000}},
    // In the first chunk; the next is 32 KiB.
    {8 * 1024, {Shape::kObject, 1, 32704}},
    {8 * 1024, {Shape::kObject, 1, 32712}},
    {8 * 1024, {Shape::kArray, 2046, 4}},
    {8 * 1024, {Shape::kArray, 2047, 4}},
    // In the 32 KiB chunk; the next is 64 KiB.
    {32 * 1024, {Shape::kObject, 1, 65472}},
    {32 * 1024, {Shape::kObject, 1, 65480}},
    {32 * 1024, {Shape::kObject, 2047, 4}},
    {32 * 1024, {Shape::kObject, 2048, 4}},
    // In the 64 KiB chunk; the next is 128 KiB.
    {80 * 1024, {Shape::kObject, 1, 131008}},
    {80 * 1024, {Shape::kObject, 1, 131016}},
    {80 * 1024, {Shape::kArray, 8190, 4}},
    {80 * 1024, {Shape::kArray, 8191, 4}},
    // In the 128 KiB chunk; the next is 256 KiB, the largest a block shares.
    {176 * 1024, {Shape::kObject, 1, 262080}},
    {176 * 1024, {Shape::kObject, 1, 262088}},
    {176 * 1024, {Shape::kArray, 300, 1000}},
    // In the 256 KiB and 512 KiB chunks, and in the 1 MiB ones that follow.
    {368 * 1024, {Shape::kObject, 1, 200000}},
    {368 * 1024, {Shape::kObject, 1, 300000}},
    {752 * 1024, {Shape::kObject, 1, 250000}},
    {752 * 1024, {Shape::kArray, 20000, 4}},
    {1200 * 1024, {Shape::kObject, 1, 262080}},
    {1200 * 1024, {Shape::kObject, 1, 262088}},
};

TEST(JsonDocument, ReadsAndWritesBackValuesAroundEachChunkSize) {
  constexpr size_t kFillerBytes = 120;  // header 32, one member 32, 50 letters, rounded up to 8
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(std::string(c.large.kind == Shape::kObject ? "object" : "array") + " of " +
                 std::to_string(c.large.count) + " x " + std::to_string(c.large.length) + ", after " +
                 std::to_string(c.used));
    DocumentTexts texts = Document(c.used / kFillerBytes, c.large);
    std::string written = WriteIndentedJson(ParseJsonWithComments(texts.source));
    // Not EXPECT_EQ: a megabyte of text in the report would hide the place.
    auto differs = std::ranges::mismatch(written, texts.indented).in1 - written.begin();
    EXPECT_TRUE(written == texts.indented) << "sizes " << written.size() << " and " << texts.indented.size()
                                           << ", first difference at " << differs;
  }
}

}  // namespace
}  // namespace tessaline

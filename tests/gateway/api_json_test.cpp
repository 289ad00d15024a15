/*
 * Tests DecodeModelsResponse and the list types it fills by comparing decoded answers and thrown
 * errors with literal expectations. The Render overloads turn an answer into one line of text,
 * working from the innermost lists up to the whole response, so that a table row can state its
 * result as a string. Rows of kDecodes pass through Render, while rows of kFailures pass through
 * FailureOf, which turns a thrown error into a comparable kind and message. The later tests cover
 * what a plain table cannot show: bytes past the given view, offsets within strings, memory
 * counted against a budget, and the copying of entries. The budget tests call the overload that
 * takes an allowance and reports a peak through its last argument.
 */
#include "gateway/api_json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/error.h"
#include "tests/support/caught_error.h"

namespace tessaline {
namespace {

using testing::Failure;
using testing::FailureOf;

// A text with its exact bytes visible: quotes, and \xNN outside printable ASCII.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Plain char may be signed. Without the cast a byte such as 0xC3 would reach snprintf as a
    // negative int and print as FFFFFFC3, cut short by the buffer, instead of C3.
    auto byte = static_cast<unsigned char>(c);
    // The backslash is doubled as well as the quote, so a text that really holds the four
    // characters \x41 prints as \\x41 and cannot be mistaken for an escaped byte.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // One escaped byte takes four characters and the terminating NUL, for example \xC3, so eight
      // bytes leave room to spare.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Null is printed without quotes, which keeps an absent text apart from the four-letter text
// "null", printed with them.
std::string Render(const std::optional<std::string>& text) { return text ? Quote(*text) : "null"; }

// Elements are optional texts and go through the overload above, so a null element keeps its
// place: a list of "text" and null gives ["text",null], and an empty list gives [].
std::string Render(const TextList& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += Render(list[i]);
  }
  return out + "]";
}

// Only what is present, so that a row shows absence by leaving a field out.
std::string Render(const TessalineMetadata& metadata) {
  // The present fields are collected first and joined afterwards, so that a space falls between
  // two fields whichever of them are missing. With only the npm and output fields set, the result
  // is {npm="n" out=[]}.
  std::vector<std::string> parts;
  // The test is for presence, not for content: an empty text that was sent still prints, as
  // provider="".
  if (metadata.OpenCodeProviderId) parts.push_back("provider=" + Quote(*metadata.OpenCodeProviderId));
  if (metadata.OpenCodeNpm) parts.push_back("npm=" + Quote(*metadata.OpenCodeNpm));
  if (metadata.OpenCodeModelId) parts.push_back("model=" + Quote(*metadata.OpenCodeModelId));
  // An empty list prints as in=[] and a null list prints nothing, so the rows can tell the two
  // apart.
  if (metadata.InputModalities) parts.push_back("in=" + Render(*metadata.InputModalities));
  if (metadata.OutputModalities) parts.push_back("out=" + Render(*metadata.OutputModalities));
  // With no field present the loop adds nothing and the result is {}, which is how a row shows
  // hints that were sent as an empty object.
  std::string out = "{";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out + "}";
}

// `Id` is always shown ("absent" when null), since its default is the empty text.
std::string Render(const TessalineModel& model) {
  // The id comes first and is printed in every case, so each later field can carry its own leading
  // space and no joining step is needed, unlike in the metadata overload.
  std::string out = "{id=" + (model.Id ? Quote(*model.Id) : std::string("absent"));
  if (model.DisplayName) out += " display=" + Quote(*model.DisplayName);
  // Presence decides here too, not the number: a context window of 0 prints as context=0, and a
  // row depends on that to tell zero from null.
  if (model.ContextWindow) out += " context=" + std::to_string(*model.ContextWindow);
  if (model.MaxInputTokens) out += " input=" + std::to_string(*model.MaxInputTokens);
  if (model.MaxOutputTokens) out += " output=" + std::to_string(*model.MaxOutputTokens);
  if (model.Tessaline) out += " tessaline=" + Render(*model.Tessaline);
  return out + "}";
}

// Three outcomes that are easily confused get different texts: "none" when the whole answer is
// null, "data=absent" when its list is null, and "data=[]" when the list is there but empty. The
// table expects the first from null, the second from {"data":null} and the third from both {} and
// {"data":[]}.
std::string Render(const std::optional<ModelsResponse>& response) {
  if (!response) return "none";
  if (!response->Data) return "data=absent";
  std::string out = "data=[";
  for (size_t i = 0; i < response->Data->size(); ++i) {
    // An entry may itself be null, so it is tested before it is dereferenced two lines below.
    const ModelEntry& entry = (*response->Data)[i];
    if (i > 0) out += ',';
    // A null entry prints as a bare null among the braces of its neighbours, so both its presence
    // and its position are checked, as in [null,{id="a"},null].
    out += entry ? Render(*entry) : std::string("null");
  }
  return out + "]";
}

// `levels` times `open`, then `inner`, then `levels` times `close`.
std::string Nest(int levels, const char* open, const char* inner, const char* close) {
  std::string out;
  // Nest(2, "[", "", "]") gives [[]]. When `inner` is itself a bracket pair it adds one more
  // level: Nest(62, ..., "{}", ...) opens 63 objects, and the object written around it in the
  // table makes 64.
  for (int i = 0; i < levels; ++i) out += open;
  out += inner;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

// The UTF-8 form of the byte-order mark. The tables expect one mark at the very start to be
// skipped and left out of byte positions, and a second mark or one after the value to be refused.
// It must stay defined above the tables: they use it in their own initialisers, and objects in one
// source file are initialised in the order of their definitions.
const std::string kBom = "\xEF\xBB\xBF";

// A body that must decode, paired with the text that Render must give for the result.
struct DecodeCase {
  std::string body;
  std::string decoded;
};

// Read each right-hand side as Render's notation, not as JSON. For {"data":[{}]} the expected text
// is data=[{id=""}]: the model's id was not sent, so it keeps its empty default, and the other
// fields are missing from the text because they are null. An id sent as null shows as id=absent
// instead. A row that sends several forms of a field at once, such as the one with 400, -1, 0 and
// -0, checks them against entries in the same order.
const DecodeCase kDecodes[] = {
    {"null", "none"},
    {" \r\n\tnull\n", "none"},
    {"{}", "data=[]"},
    {R"({"data":null})", "data=absent"},
    {R"({"data":[]})", "data=[]"},
    {R"({"data":[{}]})", R"(data=[{id=""}])"},
    {R"({"data":[{"id":null}]})", "data=[{id=absent}]"},
    {R"({"data":[{"id":""}]})", R"(data=[{id=""}])"},
    // Only the wire names match, byte for byte.
    {R"({"data":[{"ID":"a","Id":"b","DisplayName":"c","id ":"d"}]})", R"(data=[{id=""}])"},
    // Names are compared after their escapes are resolved.
    {R"({"data":[{"\u0069d":"x"}]})", R"(data=[{id="x"}])"},
    {R"({"data":[{"i\u0064":"x","\u0064isplay_name":"X"}]})", R"(data=[{id="x" display="X"}])"},
    {R"({"d\u0061t\u0061":[{}]})", R"(data=[{id=""}])"},
    // An empty DisplayName is a value like any other.
    {R"({"data":[{"display_name":""}]})", R"(data=[{id="" display=""}])"},
    {R"({"data":[{"display_name":null}]})", R"(data=[{id=""}])"},
    // Integers: any 32-bit value, no range rule of its own.
    {R"({"data":[{"context_window":400},{"context_window":-1},{"context_window":0},{"context_window":-0}]})",
     R"(data=[{id="" context=400},{id="" context=-1},{id="" context=0},{id="" context=0}])"},
    {R"({"data":[{"context_window":2147483647,"max_input_tokens":-2147483648,"max_output_tokens":7}]})",
     R"(data=[{id="" context=2147483647 input=-2147483648 output=7}])"},
    {R"({"data":[{"context_window":1,"max_input_tokens":null,"max_output_tokens":null}]})",
     R"(data=[{id="" context=1}])"},
    // The last occurrence of a member wins.
    {R"({"data":[{"id":"a","id":"b"}]})", R"(data=[{id="b"}])"},
    {R"({"data":[{"id":"a","id":null}]})", "data=[{id=absent}]"},
    {R"({"data":[{"id":null,"id":"a"}]})", R"(data=[{id="a"}])"},
    {R"({"data":[{"context_window":1,"context_window":2}]})", R"(data=[{id="" context=2}])"},
    {R"({"data":[{"id":"a"}],"data":[{"id":"b"},{"id":"c"}]})", R"(data=[{id="b"},{id="c"}])"},
    {R"({"data":[{"id":"a"}],"data":null})", "data=absent"},
    {R"({"data":null,"data":[]})", "data=[]"},
    // A second "tessaline" replaces the first whole.
    {R"({"data":[{"tessaline":{"opencode_npm":"x","input_modalities":["a"]},"tessaline":{"opencode_model_id":"m"}}]})",
     R"(data=[{id="" tessaline={model="m"}}])"},
    {R"({"data":[{"tessaline":{"opencode_npm":"x"},"tessaline":null}]})", R"(data=[{id=""}])"},
    {R"({"data":[{"tessaline":{"input_modalities":["a"],"input_modalities":["b","c"]}}]})",
     R"(data=[{id="" tessaline={in=["b","c"]}}])"},
    {R"({"data":[{"tessaline":{}}]})", R"(data=[{id="" tessaline={}}])"},
    {R"({"data":[{"tessaline":null}]})", R"(data=[{id=""}])"},
    // Modality lists keep null elements at their place.
    {R"({"data":[{"tessaline":{"input_modalities":["text",null],"output_modalities":[]}}]})",
     R"(data=[{id="" tessaline={in=["text",null] out=[]}}])"},
    {R"({"data":[{"tessaline":{"input_modalities":null,"output_modalities":[null]}}]})",
     R"(data=[{id="" tessaline={out=[null]}}])"},
    {R"({"data":[{"tessaline":{"opencode_provider_id":"p","opencode_npm":"n","opencode_model_id":"m"}}]})",
     R"(data=[{id="" tessaline={provider="p" npm="n" model="m"}}])"},
    // Entries in the order of "data", duplicates and nulls included.
    {R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"}]})", R"(data=[{id="b"},{id="a"},{id="b"}])"},
    {R"({"data":[null,{"id":"a"},null]})", R"(data=[null,{id="a"},null])"},
    // Members in any order; unknown ones skipped whatever they hold.
    {R"({"object":"list","data":[{"tessaline":{"opencode_npm":"n"},"owned_by":"x","id":"a","created":17e9,)"
     R"("extra":{"a":[1,-2.5e-3,true,false,null,{"b":"\"\\\/\b\f\n\r\t\u00e9"}],"c":{}},"d":[]}],"has_more":false})",
     R"(data=[{id="a" tessaline={npm="n"}}])"},
    // Skipped strings and names are checked for their syntax only.
    {"{\"x\":\"\xFF\xC0\xAF\",\"\xFE\":1,\"y\":\"\\ud800\\udc00\\udfff\"}", "data=[]"},
    // Stored texts: escapes resolved, UTF-8 kept as sent.
    {R"({"data":[{"id":"a\"\\\/\b\f\n\r\t\u0041\u00e9\u20AC\ud83d\ude00\u0000z"}]})",
     R"(data=[{id="a\"\\/\x08\x0C\x0A\x0D\x09A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x00z"}])"},
    {"{\"data\":[{\"id\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\x7F\"}]}",
     R"(data=[{id="\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\x7F"}])"},
    {R"({"data":[{"id":" a b "}]})", R"(data=[{id=" a b "}])"},
    // White space between tokens, and after the value.
    {" { \"data\" :\n[ { \"id\" : \"a\" } , null ]\r\n}\r\n\t ", R"(data=[{id="a"},null])"},
    // A leading byte-order mark is skipped.
    {kBom + R"({"data":[{"id":"a"}]})", R"(data=[{id="a"}])"},
    {kBom + "null", "none"},
    // 64 open levels are allowed: the answer object and 63 arrays.
    {R"({"x":)" + Nest(63, "[", "", "]") + "}", "data=[]"},
    {R"({"x":)" + Nest(62, "{\"a\":", "{}", "}") + "}", "data=[]"},
    // ...and, in a model's hints, 4 levels and 60 more.
    {R"({"data":[{"tessaline":{"x":)" + Nest(60, "[", "", "]") + "}}]}",
     R"(data=[{id="" tessaline={}}])"},
};

TEST(DecodeModelsResponse, Decodes) {
  // The loop uses EXPECT checks, so one bad row is reported and the rows after it still run.
  for (const DecodeCase& c : kDecodes) {
    // The body is the only name a row has, so the trace is what tells which row failed.
    SCOPED_TRACE(c.body);
    // Declared inside the loop so that each row starts from an empty response and cannot pass on
    // the result of the row before.
    std::optional<ModelsResponse> response;
    // This check is needed besides the one on the text. If decoding throws, `response` stays empty
    // and renders as "none", which is exactly what the rows for null expect, so without it an
    // error there would go unnoticed.
    EXPECT_EQ(FailureOf([&] { response = DecodeModelsResponse(c.body); }), std::nullopt);
    EXPECT_EQ(Render(response), c.decoded);
  }
}

// A body that must be refused, paired with the complete message, including path, line and byte
// position. The error kind is not stored, since the test expects the same one for the whole table.
struct FailureCase {
  std::string body;
  std::string message;
};

// Lines and byte positions count from 0. In {"data":{}} the inner brace is byte 8, after one
// brace, six bytes of quoted name and a colon. A value of the wrong kind is placed at its first
// byte, a syntax fault at the byte that cannot stand there: in {"data":[{"id":tru}]} the value
// starts at 15 but the fault is at 18. Members that are skipped do not appear in the path, so a
// fault inside "x" reports the path of the object around it. Bodies holding a NUL byte give their
// length, because a plain literal would end there.
const FailureCase kFailures[] = {
    // No value.
    {"", "The input holds no JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    {" \n\t ", "The input holds no JSON value. Path: $ | LineNumber: 1 | BytePositionInLine: 2."},
    {kBom, "The input holds no JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    // A top-level value that is neither an object nor null.
    {"[]", "The JSON value cannot be converted to ModelsResponse. Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    {" \"{}\"", "The JSON value cannot be converted to ModelsResponse. Path: $ | LineNumber: 0 | BytePositionInLine: 1."},
    {"1", "The JSON value cannot be converted to ModelsResponse. Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    {"true", "The JSON value cannot be converted to ModelsResponse. Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    // "data" of the wrong kind.
    {R"({"data":{}})",
     "The JSON value cannot be converted to a list of TessalineModel. Path: $.data | LineNumber: 0 | BytePositionInLine: 8."},
    {R"({"data":"[]"})",
     "The JSON value cannot be converted to a list of TessalineModel. Path: $.data | LineNumber: 0 | BytePositionInLine: 8."},
    {R"({"data":0})",
     "The JSON value cannot be converted to a list of TessalineModel. Path: $.data | LineNumber: 0 | BytePositionInLine: 8."},
    {R"({"data":[{},"x"]})",
     "The JSON value cannot be converted to TessalineModel. Path: $.data[1] | LineNumber: 0 | BytePositionInLine: 12."},
    {R"({"data":[[]]})",
     "The JSON value cannot be converted to TessalineModel. Path: $.data[0] | LineNumber: 0 | BytePositionInLine: 9."},
    // Texts of the wrong kind: the whole scalar is read, an object is refused at its brace.
    {R"({"data":[{"id":1}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {R"({"data":[{"id":false}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {R"({"data":[{"id":{x}}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {R"({"data":[{"id":["a"]}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {R"({"data":[{"id":tru}]})",
     "The character '}' is invalid here; expected 'true'. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 18."},
    // A malformed first occurrence fails even though a good one follows.
    {R"({"data":[{"id":1,"id":"b"}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {R"({"data":{},"data":[]})",
     "The JSON value cannot be converted to a list of TessalineModel. Path: $.data | LineNumber: 0 | BytePositionInLine: 8."},
    // Integers: only -?digits within 32 bits.
    {R"({"data":[{"context_window":"400"}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].context_window | LineNumber: 0 | BytePositionInLine: 27."},
    {R"({"data":[{"context_window":400.0}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].context_window | LineNumber: 0 | BytePositionInLine: 27."},
    {R"({"data":[{"context_window":4e2}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].context_window | LineNumber: 0 | BytePositionInLine: 27."},
    {R"({"data":[{"context_window":1E3}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].context_window | LineNumber: 0 | BytePositionInLine: 27."},
    {R"({"data":[{"context_window":1.0}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].context_window | LineNumber: 0 | BytePositionInLine: 27."},
    {R"({"data":[{"context_window":true}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].context_window | LineNumber: 0 | BytePositionInLine: 27."},
    {R"({"data":[{"context_window":2147483648}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].context_window | LineNumber: 0 | BytePositionInLine: 27."},
    {R"({"data":[{"max_input_tokens":-2147483649}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].max_input_tokens | LineNumber: 0 | BytePositionInLine: 29."},
    {R"({"data":[{"max_output_tokens":184467440737095516160}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].max_output_tokens | LineNumber: 0 | BytePositionInLine: 30."},
    {R"({"data":[{"context_window":[1]}]})",
     "The JSON value cannot be converted to a 32-bit integer. Path: $.data[0].context_window | LineNumber: 0 | BytePositionInLine: 27."},
    // Malformed numbers are syntax faults, wherever they stand.
    {R"({"data":[{"context_window":01}]})",
     "The character '1' is invalid here; expected ',' or '}'. Path: $.data[0] | LineNumber: 0 | BytePositionInLine: 28."},
    {R"({"data":[{"context_window":-}]})",
     "The character '}' is invalid here; expected a digit. Path: $.data[0].context_window | LineNumber: 0 | BytePositionInLine: 28."},
    {R"({"x":1.})", "The character '}' is invalid here; expected a digit. Path: $ | LineNumber: 0 | BytePositionInLine: 7."},
    {R"({"x":1e+})", "The character '}' is invalid here; expected a digit. Path: $ | LineNumber: 0 | BytePositionInLine: 8."},
    {R"({"x":.5})", "The character '.' is invalid here; expected a JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 5."},
    {R"({"x":+1})", "The character '+' is invalid here; expected a JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 5."},
    {R"({"x":NaN})", "The character 'N' is invalid here; expected a JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 5."},
    // Records and lists of the wrong kind in the hints.
    {R"({"data":[{"tessaline":[]}]})",
     "The JSON value cannot be converted to TessalineMetadata. Path: $.data[0].tessaline | LineNumber: 0 | BytePositionInLine: 22."},
    {R"({"data":[{"tessaline":{"input_modalities":"text"}}]})",
     "The JSON value cannot be converted to a list of texts. Path: $.data[0].tessaline.input_modalities | LineNumber: 0 | BytePositionInLine: 42."},
    {R"({"data":[{"tessaline":{"output_modalities":["text",1]}}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].tessaline.output_modalities[1] | LineNumber: 0 | BytePositionInLine: 51."},
    {R"({"data":[{"tessaline":{"opencode_npm":{}}}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].tessaline.opencode_npm | LineNumber: 0 | BytePositionInLine: 38."},
    // Stored texts must be valid UTF-8; the fault is placed at the string.
    {"{\"data\":[{\"id\":\"a\xC3(\"}]}",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {"{\"data\":[{\"id\":\"\xC0\xAF\"}]}",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {"{\"data\":[{\"display_name\":\"\xED\xA0\x80\"}]}",
     "The JSON value cannot be converted to a text. Path: $.data[0].display_name | LineNumber: 0 | BytePositionInLine: 25."},
    {"{\"data\":[{\"id\":\"\xE2\x82\"}]}",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {R"({"data":[{"id":"\ud800"}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {R"({"data":[{"id":"\udc00\ud800"}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {R"({"data":[{"id":"\ud800\u0041"}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 15."},
    {R"({"data":[{"tessaline":{"input_modalities":["\udfff"]}}]})",
     "The JSON value cannot be converted to a text. Path: $.data[0].tessaline.input_modalities[0] | LineNumber: 0 | BytePositionInLine: 43."},
    // ...but a syntax fault later in the same string comes first.
    {"{\"data\":[{\"id\":\"\\ud800\x01\"}]}",
     "The byte 0x01 is invalid here; expected an escape sequence in place of a control character. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 22."},
    // Strings: escapes and control characters.
    {R"({"x":"\x"})",
     "The character 'x' is invalid here; expected '\"', '\\', '/', 'b', 'f', 'n', 'r', 't' or 'u' after '\\'. Path: $ | LineNumber: 0 | BytePositionInLine: 7."},
    {R"({"x":"\u12G4"})",
     "The character 'G' is invalid here; expected a hexadecimal digit. Path: $ | LineNumber: 0 | BytePositionInLine: 10."},
    {R"({"data":[{"id":"\ud800\uD"}]})",
     "The character '\"' is invalid here; expected a hexadecimal digit. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 25."},
    {"{\"x\":\"a\tb\"}",
     "The byte 0x09 is invalid here; expected an escape sequence in place of a control character. Path: $ | LineNumber: 0 | BytePositionInLine: 7."},
    {"{\"a\nb\":1}",
     "The byte 0x0A is invalid here; expected an escape sequence in place of a control character. Path: $ | LineNumber: 0 | BytePositionInLine: 3."},
    {std::string("{\"x\":\"\0\"}", 9),
     "The byte 0x00 is invalid here; expected an escape sequence in place of a control character. Path: $ | LineNumber: 0 | BytePositionInLine: 6."},
    // Unterminated strings, objects and arrays.
    {R"({"data":[{"id":"a)",
     "The input ends too early; expected '\"' to close the string. Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: 17."},
    {R"({"x":"\)",
     "The input ends too early; expected '\"', '\\', '/', 'b', 'f', 'n', 'r', 't' or 'u' after '\\'. Path: $ | LineNumber: 0 | BytePositionInLine: 7."},
    {R"({"data":[])", "The input ends too early; expected ',' or '}'. Path: $ | LineNumber: 0 | BytePositionInLine: 10."},
    {R"({"data":[{})", "The input ends too early; expected ',' or ']'. Path: $.data | LineNumber: 0 | BytePositionInLine: 11."},
    {R"({"data":)", "The input ends too early; expected a JSON value. Path: $.data | LineNumber: 0 | BytePositionInLine: 8."},
    {R"({"data")", "The input ends too early; expected ':'. Path: $ | LineNumber: 0 | BytePositionInLine: 7."},
    {"{", "The input ends too early; expected a member name or '}'. Path: $ | LineNumber: 0 | BytePositionInLine: 1."},
    {R"({"x":[)", "The input ends too early; expected a JSON value or ']'. Path: $ | LineNumber: 0 | BytePositionInLine: 6."},
    {R"({"x":[1,)", "The input ends too early; expected a JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 8."},
    {R"({"x":1,)", "The input ends too early; expected a member name. Path: $ | LineNumber: 0 | BytePositionInLine: 7."},
    {"nul", "The input ends too early; expected 'null'. Path: $ | LineNumber: 0 | BytePositionInLine: 3."},
    {R"({"x":-)", "The input ends too early; expected a digit. Path: $ | LineNumber: 0 | BytePositionInLine: 6."},
    // Other invalid tokens.
    {"nulL", "The character 'L' is invalid here; expected 'null'. Path: $ | LineNumber: 0 | BytePositionInLine: 3."},
    {R"({data:[]})", "The character 'd' is invalid here; expected a member name or '}'. Path: $ | LineNumber: 0 | BytePositionInLine: 1."},
    {R"({'data':[]})", "The character ''' is invalid here; expected a member name or '}'. Path: $ | LineNumber: 0 | BytePositionInLine: 1."},
    {R"({,})", "The character ',' is invalid here; expected a member name or '}'. Path: $ | LineNumber: 0 | BytePositionInLine: 1."},
    {R"({"data" 1})", "The character '1' is invalid here; expected ':'. Path: $ | LineNumber: 0 | BytePositionInLine: 8."},
    {R"({"data":[] "x":1})", "The character '\"' is invalid here; expected ',' or '}'. Path: $ | LineNumber: 0 | BytePositionInLine: 11."},
    {R"({"data":[{} {}]})", "The character '{' is invalid here; expected ',' or ']'. Path: $.data | LineNumber: 0 | BytePositionInLine: 12."},
    {R"({"x":[,1]})", "The character ',' is invalid here; expected a JSON value or ']'. Path: $ | LineNumber: 0 | BytePositionInLine: 6."},
    {R"({"x":1,,})", "The character ',' is invalid here; expected a member name. Path: $ | LineNumber: 0 | BytePositionInLine: 7."},
    {"{\"x\":\xC3\xA9}", "The byte 0xC3 is invalid here; expected a JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 5."},
    // A body in UTF-16, with and without its byte-order mark.
    {std::string("\xFF\xFE{\0}\0", 6),
     "The byte 0xFF is invalid here; expected a JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    {std::string("{\0}\0", 4),
     "The byte 0x00 is invalid here; expected a member name or '}'. Path: $ | LineNumber: 0 | BytePositionInLine: 1."},
    {std::string("\0{\0}", 4),
     "The byte 0x00 is invalid here; expected a JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    // Comments, wherever a token may stand.
    {"//c\n{}", "The character '/' is invalid here: comments are not supported. Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    {"{/*c*/}", "The character '/' is invalid here: comments are not supported. Path: $ | LineNumber: 0 | BytePositionInLine: 1."},
    {"{\"data\"/*c*/:[]}", "The character '/' is invalid here: comments are not supported. Path: $ | LineNumber: 0 | BytePositionInLine: 7."},
    {"{\"data\": // c\n[]}", "The character '/' is invalid here: comments are not supported. Path: $.data | LineNumber: 0 | BytePositionInLine: 9."},
    {"{\"data\":[/*c*/]}", "The character '/' is invalid here: comments are not supported. Path: $.data | LineNumber: 0 | BytePositionInLine: 9."},
    {"{\"data\":[{}/*c*/]}", "The character '/' is invalid here: comments are not supported. Path: $.data | LineNumber: 0 | BytePositionInLine: 11."},
    {"{\"x\":1/*c*/}", "The character '/' is invalid here: comments are not supported. Path: $ | LineNumber: 0 | BytePositionInLine: 6."},
    // Trailing commas, placed at the closing bracket.
    {R"({"data":[],})", "The object holds a trailing comma, which is not supported. Path: $ | LineNumber: 0 | BytePositionInLine: 11."},
    {R"({"data":[{"id":"a",}]})",
     "The object holds a trailing comma, which is not supported. Path: $.data[0] | LineNumber: 0 | BytePositionInLine: 19."},
    {R"({"data":[{},]})", "The array holds a trailing comma, which is not supported. Path: $.data | LineNumber: 0 | BytePositionInLine: 12."},
    {"{\"data\":[{\"tessaline\":{\"input_modalities\":[\"text\", ]}}]}",
     "The array holds a trailing comma, which is not supported. Path: $.data[0].tessaline.input_modalities | LineNumber: 0 | BytePositionInLine: 51."},
    {R"({"x":[1,2,]})", "The array holds a trailing comma, which is not supported. Path: $ | LineNumber: 0 | BytePositionInLine: 10."},
    {R"({"x":{"a":1,}})", "The object holds a trailing comma, which is not supported. Path: $ | LineNumber: 0 | BytePositionInLine: 12."},
    // A 65th level fails at the bracket that opens it, also in skipped members.
    {R"({"x":)" + Nest(64, "[", "", "]") + "}",
     "The maximum depth of 64 has been exceeded. Path: $ | LineNumber: 0 | BytePositionInLine: 68."},
    {R"({"x":)" + Nest(63, "{\"a\":", "{}", "}") + "}",
     "The maximum depth of 64 has been exceeded. Path: $ | LineNumber: 0 | BytePositionInLine: 320."},
    {R"({"data":[{"tessaline":{"x":)" + Nest(61, "[", "", "]") + "}}]}",
     "The maximum depth of 64 has been exceeded. Path: $.data[0].tessaline | LineNumber: 0 | BytePositionInLine: 87."},
    // Only white space after the value.
    {"{} {}", "The character '{' is invalid after a single JSON value; expected the end of the input. Path: $ | LineNumber: 0 | BytePositionInLine: 3."},
    {"null\nnull", "The character 'n' is invalid after a single JSON value; expected the end of the input. Path: $ | LineNumber: 1 | BytePositionInLine: 0."},
    {"{}}", "The character '}' is invalid after a single JSON value; expected the end of the input. Path: $ | LineNumber: 0 | BytePositionInLine: 2."},
    {"{},", "The character ',' is invalid after a single JSON value; expected the end of the input. Path: $ | LineNumber: 0 | BytePositionInLine: 2."},
    {"{} // c", "The character '/' is invalid after a single JSON value; expected the end of the input. Path: $ | LineNumber: 0 | BytePositionInLine: 3."},
    {std::string("{}\0", 3), "The byte 0x00 is invalid after a single JSON value; expected the end of the input. Path: $ | LineNumber: 0 | BytePositionInLine: 2."},
    {"{}" + kBom, "The byte 0xEF is invalid after a single JSON value; expected the end of the input. Path: $ | LineNumber: 0 | BytePositionInLine: 2."},
    // Lines count line feeds; the byte position restarts after each, and a
    // carriage return is a byte of its line. The mark is no part of the text.
    {"{\n  \"data\": [\n    {\"id\": 5}\n  ]\n}",
     "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 2 | BytePositionInLine: 11."},
    {"{\r\n\"data\":1}",
     "The JSON value cannot be converted to a list of TessalineModel. Path: $.data | LineNumber: 1 | BytePositionInLine: 7."},
    {kBom + R"({"data":1})",
     "The JSON value cannot be converted to a list of TessalineModel. Path: $.data | LineNumber: 0 | BytePositionInLine: 8."},
    {kBom + kBom + "{}", "The byte 0xEF is invalid here; expected a JSON value. Path: $ | LineNumber: 0 | BytePositionInLine: 0."},
    {"\n\n{\"data\":[{},{},{\"id\":\"\\u00\"}]}",
     "The character '\"' is invalid here; expected a hexadecimal digit. Path: $.data[2].id | LineNumber: 2 | BytePositionInLine: 26."},
};

// Kind and message are compared together and in full, so a changed word, path or position in an
// error shows up here. A body that decodes without error fails the row too, because FailureOf then
// has no failure to compare.
TEST(DecodeModelsResponse, Fails) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(FailureOf([&] { DecodeModelsResponse(c.body); }), (Failure{ErrorKind::kJson, c.message}));
  }
}

// Reads the fields directly instead of through Render, so a field that Render printed under the
// wrong label could not hide a mistake. The values differ from one another, among them 200000,
// 180000 and 8192 for the three numbers and "tl/model-a" against "model-a" for the two ids, so two
// swapped fields would fail.
TEST(DecodeModelsResponse, FillsEveryProperty) {
  const std::string body = R"({"data":[{"id":"tl/model-a","display_name":"Model A","context_window":200000,)"
                           R"("max_input_tokens":180000,"max_output_tokens":8192,"tessaline":{)"
                           R"("opencode_provider_id":"tessaline","opencode_npm":"@ai-sdk/openai-compatible",)"
                           R"("opencode_model_id":"model-a","input_modalities":["text","image"],)"
                           R"("output_modalities":["text"]}}]})";
  std::optional<ModelsResponse> response = DecodeModelsResponse(body);
  // ASSERT leaves the test at once, which matters because the lines below dereference what is
  // checked here. The same holds for the checks on the entry and on its hints.
  ASSERT_TRUE(response && response->Data);
  ASSERT_EQ(response->Data->size(), 1u);
  ASSERT_TRUE((*response->Data)[0]);
  // Refers to the model held inside `response`, which must therefore stay alive and unchanged
  // until the last check.
  const TessalineModel& model = *(*response->Data)[0];
  EXPECT_EQ(model.Id, "tl/model-a");
  EXPECT_EQ(model.DisplayName, "Model A");
  EXPECT_EQ(model.ContextWindow, 200000);
  EXPECT_EQ(model.MaxInputTokens, 180000);
  EXPECT_EQ(model.MaxOutputTokens, 8192);
  ASSERT_TRUE(model.Tessaline);
  EXPECT_EQ(model.Tessaline->OpenCodeProviderId, "tessaline");
  EXPECT_EQ(model.Tessaline->OpenCodeNpm, "@ai-sdk/openai-compatible");
  EXPECT_EQ(model.Tessaline->OpenCodeModelId, "model-a");
  EXPECT_EQ(model.Tessaline->InputModalities, (TextList{"text", "image"}));
  EXPECT_EQ(model.Tessaline->OutputModalities, (TextList{"text"}));
}

// Two cuts are tried: one where the bytes past the view would spoil a good answer, and one where
// they would complete a broken answer.
TEST(DecodeModelsResponse, ReadsOnlyTheViewItIsGiven) {
  // The body need not end with a NUL: whatever lies past the view is not read.
  const std::string buffer = R"({"data":[{"id":"abc"}]}  xyz)";
  // The first 23 bytes are the whole JSON value. A decoder that read on would pass the two spaces
  // and stop at the x, which may not follow the value.
  std::optional<ModelsResponse> response = DecodeModelsResponse(std::string_view(buffer).substr(0, 23));
  EXPECT_EQ(Render(response), R"(data=[{id="abc"}])");
  const std::string cut = R"({"data":[{"id":"abc"}]})";
  // The first 21 bytes end just after the model's closing brace. The next byte in the buffer is
  // the bracket that would close the list, so the expected early end at position 21 shows that it
  // was not looked at.
  EXPECT_EQ(FailureOf([&] { DecodeModelsResponse(std::string_view(cut).substr(0, 21)); }),
            (Failure{ErrorKind::kJson,
                     "The input ends too early; expected ',' or ']'. Path: $.data | LineNumber: 0 | BytePositionInLine: 21."}));
}

// Strings are scanned several bytes at a time: a byte that needs a look of its
// own must be seen at every offset, in stored and in skipped strings alike.
TEST(DecodeModelsResponse, SeesSpecialBytesAtEveryOffset) {
  // Twenty offsets in a row put the special byte at each position of any block of up to twenty
  // bytes. The expected places differ by fault: a control character is reported where it stands,
  // at 16 + before in the stored string and at 7 + before in the skipped one, where six bytes of
  // prefix and the byte 0x7F come ahead of it. Invalid UTF-8 is reported at the opening quote, so
  // its position is 15 at each offset.
  for (size_t before = 0; before < 20; ++before) {
    const std::string pad(before, 'a');
    SCOPED_TRACE(before);
    const std::string prefix = R"({"data":[{"id":")";  // the text starts at byte 16
    // In the raw literal \n and \" are two characters each, so the decoder has to resolve them,
    // while the expected text holds a real line feed and a real quote. An escaped quote taken for
    // the end of the string would fail here.
    EXPECT_EQ(Render(DecodeModelsResponse(prefix + pad + R"(\n\"b"}]})")),
              "data=[{id=" + Quote(pad + "\n\"b") + "}]");
    // The same padding follows the two-byte character, so the scan also has to pick up correctly
    // after a sequence that is not ASCII.
    EXPECT_EQ(Render(DecodeModelsResponse(prefix + pad + "\xC3\xA9" + pad + "\"}]}")),
              "data=[{id=" + Quote(pad + "\xC3\xA9" + pad) + "}]");
    // The skipped string holds a byte that is not valid UTF-8, which must be let through, and then
    // an escaped quote, which must not end the string. If it did, the bytes left over would be a
    // syntax fault.
    EXPECT_EQ(Render(DecodeModelsResponse(R"({"x":")" + pad + "\xFF\\\"" + pad + R"(","data":[]})")), "data=[]");
    // A control character in a stored string.
    EXPECT_EQ(FailureOf([&] { DecodeModelsResponse(prefix + pad + "\x1F" + pad + "\"}]}"); }),
              (Failure{ErrorKind::kJson,
                       "The byte 0x1F is invalid here; expected an escape sequence in place of a control character. "
                       "Path: $.data[0].id | LineNumber: 0 | BytePositionInLine: " + std::to_string(16 + before) + "."}));
    // Invalid UTF-8.
    EXPECT_EQ(FailureOf([&] { DecodeModelsResponse(prefix + pad + "\xE9" + pad + "\"}]}"); }),
              (Failure{ErrorKind::kJson,
                       "The JSON value cannot be converted to a text. Path: $.data[0].id | LineNumber: 0 | "
                       "BytePositionInLine: 15."}));
    // A control character in a skipped string.
    EXPECT_EQ(FailureOf([&] { DecodeModelsResponse(R"({"x":")" + pad + "\x7F\x01\"}"); }),
              (Failure{ErrorKind::kJson,
                       "The byte 0x01 is invalid here; expected an escape sequence in place of a control character. "
                       "Path: $ | LineNumber: 0 | BytePositionInLine: " + std::to_string(7 + before) + "."}));
  }
}

// "null," is the cheapest text per entry: what the list holds for it must stay
// within a small multiple of that text, reserved room included.
TEST(DecodeModelsResponse, NullEntriesTakeLittleMoreThanTheirText) {
  // The small counts catch room reserved in advance, which weighs most against a short body; the
  // large ones catch the cost per entry. A body takes 5 * count + 10 bytes, so one entry has 30
  // bytes to fit in, and 100000 entries have 1000020, about ten bytes each. An entry that held its
  // model in place instead of apart would be far over that.
  for (size_t count : {1, 2, 3, 1000, 100000}) {
    SCOPED_TRACE(count);
    std::string body = "{\"data\":[null";
    // Starts at 1 because the opening text already holds the first null.
    for (size_t i = 1; i < count; ++i) body += ",null";
    body += "]}";
    std::optional<ModelsResponse> response = DecodeModelsResponse(body);
    ASSERT_TRUE(response && response->Data);
    const ModelList& models = *response->Data;
    ASSERT_EQ(models.size(), count);
    // The bound below means something only if the entries are really null, so one with a model in
    // it stops the test.
    for (const ModelEntry& entry : models) ASSERT_FALSE(entry);
    // Capacity is measured and not size, since slots that are reserved but unused take memory too.
    EXPECT_LE(models.capacity() * sizeof(ModelEntry), 2 * body.size());
  }
}

// The fixed start of the refusal message, to which the tests add the path and position. The limit
// it describes is the larger of two amounts, three times the body or the allowance. The wording
// stays the same when a caller passes an allowance of its own, as BudgetHoldsAtItsEdge does.
constexpr std::string_view kOverBudget =
    "The model catalogue needs more memory than allowed: more than 3 times the size of the answer and more than 32 MiB.";

// `count` copies of `element`, comma-separated, between `open` and `close`.
std::string Repeat(const std::string& open, const std::string& element, size_t count, const std::string& close) {
  std::string body = open;
  // The bodies built here run to several megabytes, so the room is taken once. The sum counts a
  // comma for each element and is one byte more than needed when there is at least one.
  body.reserve(open.size() + count * (element.size() + 1) + close.size());
  // Element number i starts at open.size() + i * (element.size() + 1), counting from 0. The budget
  // tests rely on this to work out the byte position that an error must name.
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += element;
  }
  return body + close;
}

// `text` as a regular expression that matches it alone.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Messages contain characters with a meaning of their own in a regular expression: the dollar
    // sign of the path, its dots and brackets, and the bar before LineNumber. "$.data[" becomes
    // "\$\.data\[", which matches that text and nothing else.
    if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Entries far cheaper in text than in records: a few MB of them pass the
// budget, and the refusal must come where the count passes it, long before
// the end of the body, at the element being added.
TEST(DecodeModelsResponse, RefusesAnswersWhoseRecordsPassTheBudget) {
  struct Case {
    std::string name;
    std::string open;  // up to the first element
    std::string element;
    size_t count;
    std::string close;
    std::string path;  // of the list
  };
  // The bodies come to about 2.1, 6 and 6 MB. Three times that is at most about 18 MB, less than
  // the 32 MiB named in the message, so here the allowance sets the limit. The counts are chosen
  // large enough for the limit to be passed in the first half of the list. In the third case a
  // small model comes first, so the path must say data[1].
  const Case kCases[] = {
      {"empty models", R"({"data":[)", "{}", 700'000, "]}", "$.data"},
      {"null modalities", R"({"data":[{"tessaline":{"input_modalities":[)", "null", 1'200'000, "]}}]}",
       "$.data[0].tessaline.input_modalities"},
      {"empty modalities", R"({"data":[{"id":"m"},{"tessaline":{"output_modalities":[)", R"("")", 2'000'000,
       "]}}]}", "$.data[1].tessaline.output_modalities"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string body = Repeat(c.open, c.element, c.count, c.close);
    // Passed by reference and read after the exception, so the decoder has to write it on the way
    // to a refusal and not only on success.
    size_t peak = 0;
    std::string message;
    // Caught by hand instead of through FailureOf, because the index and position in the message
    // depend on the sizes of the records and cannot be written down as a fixed string.
    try {
      DecodeModelsResponse(body, kDecodeAllowanceBytes, peak);
      ADD_FAILURE() << "decoded";
      // Without an error there is no message to match, so the next case is taken after the failure
      // is recorded.
      continue;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kJson);
      message = e.message();
    }
    // The fixed parts are escaped by Literal, and the two numbers are captured: first the index of
    // the element being added, then its byte position.
    const std::regex place(Literal(std::string(kOverBudget) + " Path: " + c.path + "[") + R"((\d+))" +
                           Literal("] | LineNumber: 0 | BytePositionInLine: ") + R"((\d+)\.)");
    std::smatch match;
    // The match keeps iterators into `message`, so that string must not change or go away while
    // the captures are in use. The whole message has to match, so extra text before or after would
    // fail as well.
    ASSERT_TRUE(std::regex_match(message, match, place)) << message;
    const size_t index = std::stoul(match[1]);
    // Checks the two numbers against each other. For the empty models the opening text is 9 bytes
    // and each element takes 3 with its comma, so index 5 would have to be reported at byte 24.
    EXPECT_EQ(std::stoul(match[2]), c.open.size() + index * (c.element.size() + 1));
    // Passing the budget must stop the decoding on the spot. An index near the end of the list
    // would mean that the records had been built first and counted afterwards.
    EXPECT_LT(index, c.count / 2);
    // The peak includes the charge that was refused, so it lies above both amounts that could have
    // allowed it.
    EXPECT_GT(peak, std::max(3 * body.size(), kDecodeAllowanceBytes));
  }
}

// At the edge of the budget: a count that reaches it decodes, one a byte
// past it is refused at the charge that passes it, the last one here.
TEST(DecodeModelsResponse, BudgetHoldsAtItsEdge) {
  const std::string kModalities = R"({"data":[{"tessaline":{"input_modalities":[)";
  struct Case {
    std::string name;
    std::string body;
    std::string place;
  };
  // Each place is where the count first reaches its peak, since that is the charge refused when
  // one byte is taken away. The hundredth model starts at 9 + 99 * 3 = 306. The text of 40
  // characters starts at 16 and its closing quote is at 56, so the refusal stands at 57, just past
  // the string. The third null follows ten bytes of "null,null," after the opening text.
  const Case kCases[] = {
      {"the last model", Repeat(R"({"data":[)", "{}", 100, "]}"),
       "$.data[99] | LineNumber: 0 | BytePositionInLine: 306."},
      {"a text, counted once read", R"({"data":[{"id":"a text well past the small-string buffer"}]})",
       "$.data[0].id | LineNumber: 0 | BytePositionInLine: 57."},
      // Growing to three elements holds the old room and the new at once.
      {"a list while it grows", kModalities + "null,null,null]}}]}",
       "$.data[0].tessaline.input_modalities[2] | LineNumber: 0 | BytePositionInLine: " +
           std::to_string(kModalities.size() + 10) + "."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    size_t peak = 0;
    // The first run is a measurement: an allowance of 2^40 bytes is far above what these bodies
    // need, so nothing is refused and `peak` tells the exact need. The shift starts from a size_t
    // because a plain int cannot hold the result, and it requires a size_t wider than 40 bits.
    const std::string decoded = Render(DecodeModelsResponse(c.body, size_t{1} << 40, peak));
    // If three times the body covered the peak, taking a byte from the allowance would change
    // nothing and the refusal expected below would not come.
    ASSERT_GT(peak, 3 * c.body.size());  // so the allowance is the budget
    const size_t allowance = peak;
    size_t peak_at_edge = 0;
    // An allowance equal to the peak must be enough, so the limit itself still belongs to the
    // permitted range.
    EXPECT_EQ(Render(DecodeModelsResponse(c.body, allowance, peak_at_edge)), decoded);
    // The count may not depend on the allowance. If the two runs differed, the peak measured first
    // would not mark the edge.
    EXPECT_EQ(peak_at_edge, peak);
    try {
      // One byte less must be refused. Together with the run above, this fixes the comparison
      // exactly: neither a limit that excludes its own value nor one that lets a byte more through
      // would pass both.
      DecodeModelsResponse(c.body, allowance - 1, peak_at_edge);
      ADD_FAILURE() << "decoded one byte past the budget";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kJson);
      EXPECT_EQ(e.message(), std::string(kOverBudget) + " Path: " + c.place);
    }
  }
}

// Tens of thousands of models that carry only an "id" take many times their
// text in records; the fixed allowance lets such a catalogue through.
TEST(DecodeModelsResponse, LargeCatalogueOfIdsDecodes) {
  // The body comes to 1500010 bytes: 30 for each entry with its comma, less the missing first
  // comma, and 11 for the text around the list. Three times that is about 4.5 MB.
  constexpr size_t kCount = 50'000;
  std::string body = R"({"data":[)";
  for (size_t i = 0; i < kCount; ++i) {
    // The longest entry is 30 characters and a NUL, so it fits with room left.
    char entry[48];
    // The number is padded to five digits, enough for 49999, so the ids all have the same length
    // of 20 characters. The lower bound at the end of the test relies on that.
    std::snprintf(entry, sizeof entry, R"(%s{"id":"provider/model-%05zu"})", i == 0 ? "" : ",", i);
    body += entry;
  }
  body += "]}";
  std::optional<ModelsResponse> response = DecodeModelsResponse(body);
  ASSERT_TRUE(response && response->Data);
  ASSERT_EQ(response->Data->size(), kCount);
  // The first and last ids are looked at because, with the size already checked, they would show
  // entries lost or moved at either end.
  EXPECT_EQ((*response->Data)[0]->Id, "provider/model-00000");
  EXPECT_EQ((*response->Data)[kCount - 1]->Id, "provider/model-49999");
  // The body is decoded a second time through the overload that reports its peak, since the plain
  // call gives back only the answer.
  size_t peak = 0;
  DecodeModelsResponse(body, kDecodeAllowanceBytes, peak);
  // Past the body's share, and at least the records' own bytes: the count
  // does not make light of what the records take.
  EXPECT_GT(peak, 3 * body.size());
  // The upper bound confirms that the catalogue passes on the allowance and not on the share that
  // grows with the body.
  EXPECT_LE(peak, kDecodeAllowanceBytes);
  // For each model this counts its slot in the list, the model record and 21 bytes for the id,
  // which are its 20 characters and the terminating NUL.
  EXPECT_GE(peak, kCount * (sizeof(ModelEntry) + sizeof(TessalineModel) + 21));
}

// A copied entry holds a model of its own; an absent one stays absent.
TEST(ModelEntry, CopiesItsModel) {
  TessalineModel model;
  model.Id = "alpha";
  // One entry with a model and one without, so that copying is tried on both kinds.
  ModelList models = {model, std::nullopt};
  ModelList copy = models;
  // The change goes through the copy, and the original is read next. If the two lists shared a
  // model, the original would read "beta" as well.
  copy[0]->Id = "beta";
  EXPECT_EQ(models[0]->Id, "alpha");
  EXPECT_EQ(copy[0]->Id, "beta");
  EXPECT_EQ(copy[1], std::nullopt);
  // Assigning to an entry that was absent has to create a model in it, a different path from
  // copying a whole list.
  copy[1] = models[0];
  EXPECT_EQ(copy[1]->Id, "alpha");
  // Equal ids would also be seen if both entries pointed to one model, so the addresses are
  // compared to show that there are two.
  EXPECT_NE(&*copy[1], &*models[0]);
}

// The first body fails inside the list of modalities, with the answer, the list of models, the
// model and its hints all still open. Anything kept outside the single call would therefore carry
// a long path and several levels into the calls that follow.
TEST(DecodeModelsResponse, KeepsNothingBetweenCalls) {
  // A failed decoding leaves no path or depth behind for the next one.
  EXPECT_THROW(DecodeModelsResponse(R"({"data":[{"tessaline":{"input_modalities":[)" + Nest(59, "[", "", "]")),
               Error);
  // A good answer straight after the failure must decode as it would on its own.
  EXPECT_EQ(Render(DecodeModelsResponse(R"({"data":[{"id":"a"}]})")), R"(data=[{id="a"}])");
  // A second error must start its path again from the root: $.data at byte 8, with nothing left
  // over from the hints of the first body.
  EXPECT_EQ(FailureOf([&] { DecodeModelsResponse("{\"data\":1}"); }),
            (Failure{ErrorKind::kJson,
                     "The JSON value cannot be converted to a list of TessalineModel. Path: $.data | LineNumber: 0 | "
                     "BytePositionInLine: 8."}));
}

}  // namespace
}  // namespace tessaline

/*
 * Checks ValidateToml and ParseToml against tables of TOML texts, each paired with the diagnostics
 * it must give. CheckCases takes a row down two paths: the text goes through Validate, which turns
 * a raised failure into an optional value, and the expected diagnostics go through Rejection,
 * which builds the full message; the two results must be equal. One table wraps its texts in the
 * config that the Codex writer builds, the others hold short texts for syntax, accepted forms and
 * key definitions. The tests of the nesting limit spell out their failure by hand, because its
 * wording differs from what Rejection builds. Rows share no state, but the order of diagnostics
 * within a row counts.
 */
#include "agents/toml_validator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tests/support/caught_error.h"
#include "tests/support/codex_config_text.h"

namespace tessaline {
namespace {

using namespace std::string_literals;
using testing::CodexConfigText;
using testing::Failure;
using testing::FailureOf;
using testing::Quoted;

// The failure that validating `text` raises; none when the text passes.
std::optional<Failure> Validate(const std::string& text) {
  // The call is wrapped in a lambda so that it runs inside FailureOf; written as a plain argument
  // it would raise before FailureOf could turn the failure into a value.
  return FailureOf([&] { ValidateToml(text); });
}

// The failure that ValidateToml raises for these diagnostics, each written
// as "(L,C) : error : message"; none for no diagnostics.
std::optional<Failure> Rejection(const std::vector<std::string>& diagnostics) {
  // A valid text is expected to raise nothing, so an empty list must give no failure at all, not a
  // failure whose message is the bare prefix.
  if (diagnostics.empty()) return std::nullopt;
  std::string message = "Generated TOML failed validation: ";
  for (size_t i = 0; i < diagnostics.size(); ++i) {
    // The separator goes between diagnostics only: two of them give "prefix A; B", with nothing
    // before A or after B.
    if (i != 0) message += "; ";
    // The source name is joined without a space, because a diagnostic's text form is name(L,C). A
    // row's "(1,6) : error : X" becomes "Generated Tessaline config(1,6) : error : X", which is
    // why rows start at the bracket.
    message += "Generated Tessaline config" + diagnostics[i];
  }
  return Failure{ErrorKind::kToml, message};
}

// The text that the Codex writer builds: ROOT block (lines 1-6), a blank
// line, the kept text from line 8 on, a blank line, the PROVIDER block.
std::string Generated(const std::string& kept, const std::string& model = "gpt-5",
                      const std::string& base_url = "https://gw.example/v1") {
  return CodexConfigText(kept, {.model = Quoted(model),
                                .catalogue = Quoted("/home/user/.codex/tessaline-models-cache.json"),
                                .base_url = Quoted(base_url),
                                .command = Quoted("/usr/bin/tessaline-setup-cli"),
                                .credential = Quoted("/home/user/.codex/tessaline-credentials")});
}

// One row of a table. The text is a std::string and not a C string because a row may hold a NUL
// byte, which would otherwise end it early. Diagnostics are listed without the source name, which
// Rejection adds, and in the order in which the validator reports them, since they are joined into
// one message before the comparison.
struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> diagnostics;  // empty: the text is valid
};

// Lines of the PROVIDER block when the kept text is one line (line 8):
// 11 [model_providers.tessaline], 12 name, 13 base_url, 16 [...auth], 17 command, 18 args.
const Case kGeneratedCases[] = {
    {"own settings pass", Generated("[profiles.fast]\nmodel = \"o3\"\napproval_policy = \"never\""), {}},
    {"empty kept text passes", Generated(""), {}},
    {"indented model key lands beside the block's",
     Generated("  model = \"mine\""),
     {"(8,3) : error : The key `model` is already defined at (2,1) with `model = \"gpt-5\"` and cannot be "
      "redefined"}},
    {"quoted model key is the same key",
     Generated("\"model\" = \"mine\""),
     {"(8,1) : error : The key `model` is already defined at (2,1) with `model = \"gpt-5\"` and cannot be "
      "redefined"}},
    {"model inside another table is another key", Generated("[tui]\n  model = 1"), {}},
    {"hand-written auth table defined twice, with each key both define",
     Generated("[model_providers.tessaline.auth]\ncommand = \"/old/tool\"\nargs = [\"x\"]"),
     {"(18,1) : error : The key `model_providers.tessaline.auth` is already defined at (8,1) with "
      "`[model_providers.tessaline.auth]␤command = \"/old/tool\"␤args = [\"x\"]` and cannot be redefined",
      "(19,1) : error : The key `model_providers.tessaline.auth.command` is already defined at (9,1) with "
      "`command = \"/old/tool\"` and cannot be redefined",
      "(20,1) : error : The key `model_providers.tessaline.auth.args` is already defined at (10,1) with "
      "`args = [\"x\"]` and cannot be redefined"}},
    {"provider defined by dotted keys",
     Generated("model_providers.tessaline.name = \"x\""),
     {"(11,1) : error : The key `model_providers.tessaline` is already defined at (8,1) with "
      "`model_providers.tessaline.name = \"x\"` and cannot be redefined",
      "(12,1) : error : The key `model_providers.tessaline.name` is already defined at (8,1) with "
      "`model_providers.tessaline.name = \"x\"` and cannot be redefined"}},
    {"provider defined by an inline table",
     Generated("model_providers = { tessaline = { name = \"x\" } }"),
     {"(11,1) : error : The key `model_providers` is already defined at (8,1) with "
      "`model_providers = { tessaline = { name = \"x\" } }` and cannot be redefined",
      "(16,1) : error : The key `model_providers` is already defined at (8,1) with "
      "`model_providers = { tessaline = { name = \"x\" } }` and cannot be redefined"}},
    {"a syntax error hides the redefinition",
     Generated("  model = \"mine\"\nbroken line"),
     {"(9,8) : error : Expected `=` after the key, found `l`"}},
    {"rest of a multi-line array after its first lines went",
     Generated("  \"b\",\n]"),
     {"(8,6) : error : Expected `=` after the key, found `,`",
      "(9,1) : error : Expected a key or a table header, found `]`"}},
    {"lines that end in bare carriage returns",
     Generated("a = 1\rb = 2\rc = 3"),
     {"(8,6) : error : Invalid \\r not followed by \\n", "(8,12) : error : Invalid \\r not followed by \\n"}},
    {"CR LF line ends in the kept text pass", Generated("[tui]\r\na = 1\r\n\r\nb = 2"), {}},
    {"a line feed in the endpoint",
     Generated("", "gpt-5", "https://gw.example\n/v1"),
     {"(13,31) : error : Invalid newline in a string"}},
    {"U+0001 in the model id",
     Generated("", "gpt\x01"),
     {"(2,13) : error : Invalid control character found U+0001"}},
    {"a tab in the model id passes", Generated("", "gpt\t5"), {}},
    {"a backslash and a quote escaped by the writer pass", Generated("", "a\\\\b\\\"c"), {}},
    {"TOML 1.1 inline table and escapes in the user's lines",
     Generated("banner = \"\\e[1m\\x41\\xfF\"\n[tools]\nweb = {\n  enabled = true, # on\n  depth = 2,\n}"),
     {}},
};

// Declared ahead of its body because the test just below already calls it, while the body stands
// after the last table. Both signatures must stay the same: a changed one would be a second
// template, and calls could become ambiguous or find no definition.
template <size_t N>
void CheckCases(const Case (&cases)[N]);

TEST(ValidateToml, GeneratedConfig) { CheckCases(kGeneratedCases); }

// Two bad lines must end up in one failure. The expected message is written out here and not built
// by Rejection, so a mistake in that helper, such as a wrong prefix or separator, can't hide in
// both sides of the comparison.
TEST(ValidateToml, JoinsTwoDiagnosticsAfterThePrefix) {
  // Both control characters stand in column 6: the key, a blank, the equals sign, a blank and the
  // opening quote take columns 1 to 5.
  EXPECT_EQ(Validate("a = \"\x01\"\nb = '\x02'\n"),
            (Failure{ErrorKind::kToml,
                     "Generated TOML failed validation: Generated Tessaline config(1,6) : error : Invalid control "
                     "character found U+0001; Generated Tessaline config(2,6) : error : Invalid control character "
                     "found U+0002"}));
}

// Texts that break the grammar. Reading resumes after a problem, so one row can expect several
// reports. A row that needs a NUL byte carries the s suffix, without which the text would stop at
// that byte. Invalid UTF-8 is reported byte by byte, each bad byte taking one column: C0 AF after
// the opening quote gives columns 6 and 7. In the last row the literal is split after \xBF because
// the letter a that follows is a hexadecimal digit and would be read as part of the escape.
const Case kSyntaxCases[] = {
    // Structure problems come first, in text order, then those inside tokens.
    {"structure before tokens", "a = \"\x01\"\nb c\n",
     {"(2,3) : error : Expected `=` after the key, found `c`", "(1,6) : error : Invalid control character found U+0001"}},
    {"reading goes on at the next line", "a = = 1\nb = 2 3\n[c\nd = 4\n",
     {"(1,5) : error : Expected a value, found `=`",
      "(2,7) : error : Expected the end of the line after the value, found `3`",
      "(3,3) : error : Expected `]` to close the table header, found a line end"}},
    // Columns count characters: a carriage return is one, so is a character beyond the BMP.
    {"columns count code points", "a = \"ééé\" x\nb = \"😀\" y\n",
     {"(1,11) : error : Expected the end of the line after the value, found `x`",
      "(2,9) : error : Expected the end of the line after the value, found `y`"}},
    {"a bare carriage return is a character of its line", "a = 1\rb = @\n",
     {"(1,11) : error : Expected a value, found `@`", "(1,6) : error : Invalid \\r not followed by \\n"}},
    {"carriage return at the end", "a = 1\r", {"(1,6) : error : Invalid \\r not followed by \\n"}},
    {"carriage return in a comment", "# x\ry\n",
     {"(1,6) : error : Expected `=` after the key, found a line end", "(1,4) : error : Invalid \\r not followed by \\n"}},
    {"carriage return in a multi-line string", "a = \"\"\"x\ry\"\"\"\n",
     {"(1,9) : error : Invalid \\r not followed by \\n"}},
    {"CR LF inside a basic string", "a = \"x\r\ny\"\n", {"(1,7) : error : Invalid newline in a string"}},
    {"carriage return inside a literal string", "a = 'x\ry'\n", {"(1,7) : error : Invalid newline in a string"}},
    {"one report for a string over many lines", "a = \"x\ny\nz\"\n", {"(1,7) : error : Invalid newline in a string"}},
    {"unclosed string", "a = \"abc", {"(1,5) : error : The string is not closed before the end of the text"}},
    {"unclosed multi-line string", "a = '''\nabc\n",
     {"(1,5) : error : The multi-line string is not closed before the end of the text"}},
    {"control characters", "a = \"\x7F\"\nb = \"\"\"\x1F\"\"\"\n# \x00\n"s,
     {"(1,6) : error : Invalid control character found U+007F", "(2,8) : error : Invalid control character found U+001F",
      "(3,3) : error : Invalid control character found U+0000"}},
    {"invalid UTF-8", "a = \"\xC0\xAF\"\n# \xED\xA0\x80\n",
     {"(1,6) : error : Invalid UTF-8 byte sequence", "(1,7) : error : Invalid UTF-8 byte sequence",
      "(2,3) : error : Invalid UTF-8 byte sequence", "(2,4) : error : Invalid UTF-8 byte sequence",
      "(2,5) : error : Invalid UTF-8 byte sequence"}},
    {"escapes", "a = \"\\q \\u12 \\uD800 \\U00110000\"\n",
     {"(1,6) : error : Invalid escape sequence `\\q`", "(1,9) : error : The escape sequence `\\u` needs 4 hexadecimal digits",
      "(1,14) : error : The escape sequence `\\uD800` is not a Unicode scalar value",
      "(1,21) : error : The escape sequence `\\U00110000` is not a Unicode scalar value"}},
    {"no line-ending backslash in a basic string", "a = \"x\\\ny\"\n",
     {"(1,7) : error : Invalid escape sequence: a backslash followed by a line end",
      "(1,8) : error : Invalid newline in a string"}},
    {"a backslash before a blank that is not at the line end", "a = \"\"\"x\\ y\"\"\"\n",
     {"(1,9) : error : Invalid escape sequence: a backslash followed by ` `"}},
    {"numbers", "a = 01\nb = 1__0\nc = 0x\nd = +0x1\ne = 1.\nf = 9223372036854775808\ng = 1e\n",
     {"(1,5) : error : Invalid number `01`: leading zeros are not allowed",
      "(2,5) : error : Invalid number `1__0`: an underscore must stand between two digits",
      "(3,5) : error : Invalid number `0x`: digits must follow the prefix",
      "(4,5) : error : Invalid number `+0x1`: a hexadecimal, octal or binary integer takes no sign",
      "(5,5) : error : Invalid number `1.`: a digit must follow the decimal point",
      "(6,5) : error : Invalid number `9223372036854775808`: the integer does not fit in 64 bits",
      "(7,5) : error : Invalid number `1e`: the exponent has no digits"}},
    {"dates",
     "a = 2023-02-29\nb = 2024-13-01\nc = 24:00:00\nd = 2024-01-01T10:00:61\ne = 10:00:00Z\n"
     "f = 2024-01-01T10:00:00+24:00\ng = 2024-01-01 10:00\nh = 2024-01-01T10:00:00+0100\n",
     {"(1,5) : error : Invalid date `2023-02-29`: the day does not exist in that month",
      "(2,5) : error : Invalid date `2024-13-01`: the month must be from 01 to 12",
      "(3,5) : error : Invalid time `24:00:00`: the hour must be from 00 to 23",
      "(4,5) : error : Invalid date-time `2024-01-01T10:00:61`: the second must be from 00 to 60",
      "(5,5) : error : Invalid time `10:00:00Z`: a local time has no offset",
      "(6,5) : error : Invalid date-time `2024-01-01T10:00:00+24:00`: the hour of the offset must be from 00 to 23",
      "(7,5) : error : Invalid date-time `2024-01-01 10:00`: a time is written HH:MM:SS",
      "(8,5) : error : Invalid date-time `2024-01-01T10:00:00+0100`: the offset is written Z or +HH:MM or -HH:MM"}},
    {"unknown word", "a = yes\n", {"(1,5) : error : Expected a value, found `yes`"}},
    {"a multi-line string as a key", "\"\"\"a\"\"\" = 1\n", {"(1,1) : error : A multi-line string cannot be a key"}},
    {"array of tables header without its second bracket", "[[a]\n",
     {"(1,5) : error : Expected `]]` to close the array-of-tables header, found a line end"}},
    {"arrays and inline tables", "a = [1 2]\nb = {c = 1 d = 2}\ne = {,}\nf = [,]\n",
     {"(1,8) : error : Expected `,` or `]` after a value in the array, found `2`",
      "(2,12) : error : Expected `,` or `}` after a value in the inline table, found `d`",
      "(3,6) : error : Expected a key or `}` in the inline table, found `,`",
      "(4,6) : error : Expected a value, found `,`"}},
    {"other characters at the start of a line", "\xEF\xBB\xBF" "a = 1\n\f\n",
     {"(1,1) : error : Expected a key or a table header, found `\xEF\xBB\xBF` (U+FEFF)",
      "(2,1) : error : Expected a key or a table header, found U+000C"}},
};

// Texts that must pass, many of them just inside a limit that kSyntaxCases crosses:
// 9223372036854775807 is accepted here and 9223372036854775808 refused there, 2000-02-29 is a real
// day and 2023-02-29 is not, and second 60 is allowed where 61 is not. The float 1e400 passes
// although it is beyond the range of a double, so only the form of a float is held to a limit.
// Five quotes at the end of a multi-line string are two quotes of content and the closing three.
const Case kValidCases[] = {
    {"keys", "bare-key_1 = 1\n\"quoted \\u00e9\" = 2\n'literal' = 3\n\"\" = 4\na . b.\"c\" = 5\n1234 = 6\n", {}},
    {"strings",
     "a = \"tab\there \\\" \\\\ \\b\\f\\n\\r\\t \\u00E9 \\U0001F600\"\nb = 'C:\\path'\n"
     "c = \"\"\"\nline \"\" one\\\n    two\"\"\"\"\"\nd = '''x''y'''''\n",
     {}},
    {"integers", "a = +99\nb = -17\nc = 0\nd = -0\ne = 1_000\nf = 0xDEAD_beef\ng = 0o755\nh = 0b1101\n"
     "i = 9223372036854775807\nj = -9223372036854775808\nk = 0x7FFFFFFFFFFFFFFF\nl = 0x0000000000000000001\n", {}},
    {"floats", "a = 1.0\nb = -3.14_15\nc = 5e+22\nd = 1e06\ne = -2E-2\nf = 6.626e-34\ng = inf\nh = -nan\ni = 0.0\nj = 1e400\n",
     {}},
    {"booleans and dates",
     "a = true\nb = false\nc = 1979-05-27T07:32:00Z\nd = 1979-05-27T00:32:00.999999-07:00\n"
     "e = 1979-05-27 07:32:00\nf = 1979-05-27\ng = 07:32:00\nh = 00:32:00.999999\ni = 2000-02-29\n"
     "j = 1979-05-27t07:32:00z\nk = 2016-12-31T23:59:60Z\n",
     {}},
    {"arrays", "a = [ 1, 2, ]\nb = [ [1], ['a', \"b\"], { c = 1 } ]\nc = [ # comment\n  1, # one\n\n  2\n]\nd = []\n", {}},
    {"tables", "[a]\n[ b . c ]\n[b]\nx = 1\n[[d]]\n[[d]]\n[d.e]\n[[d.f]]\n[[ g ]]\n", {}},
    {"implicit parent defined later by a header", "[a.b.c]\nx = 1\n[a]\ny = 2\n[a.b]\nz = 3\n", {}},
    {"sub-tables of a dotted-key table", "[fruit]\napple.color = \"red\"\napple.taste.sweet = true\n"
     "[fruit.apple.texture]\nsmooth = true\n", {}},
    {"dotted keys into an implicit table", "[a.b.c]\n[a]\nb.d = 1\n", {}},
    {"each element of an array of tables is new", "[[a]]\nx = 1\n[a.b]\n[[a]]\nx = 2\n[a.b]\n", {}},
    {"comments, blanks and line ends", "# c\n\t  # c\r\n  a = 1 # c\n\n[t] # c\n", {}},
    {"tab in strings", "a = \"\t\"\nb = '\t'\nc = \"\"\"\t\"\"\"\nd = '''\t'''\n", {}},
    {"TOML 1.1 inline tables", "a = {\n  b = 1,\n  # c\n  c.d = 2,\n}\ne = { f = 1, }\ng = {}\n", {}},
    {"TOML 1.1 escapes", "a = \"\\e \\x00 \\xFF \\x7f\"\n\"\\x41\" = 1\n", {}},
    {"empty text", "", {}},
};

const Case kDefinitionCases[] = {
    {"key twice", "a = 1\na = 2\n",
     {"(2,1) : error : The key `a` is already defined at (1,1) with `a = 1` and cannot be redefined"}},
    {"dotted table then header", "a.b = 1\n[a]\n",
     {"(2,1) : error : The key `a` is already defined at (1,1) with `a.b = 1` and cannot be redefined"}},
    {"header table then dotted keys", "[a.b]\nx = 1\n[a]\nb.y = 2\n",
     {"(4,1) : error : The key `a.b` is already defined at (1,1) with `[a.b]␤x = 1` and cannot be redefined"}},
    {"dotted keys into a header table below", "[a.b.c]\n[a]\nb.c.d = 1\n",
     {"(3,1) : error : The key `a.b.c` is already defined at (1,1) with `[a.b.c]` and cannot be redefined"}},
    {"implicit table made dotted, then a header", "[a.b.c]\n[a]\nb.d.e = 1\n[a.b]\n",
     {"(4,1) : error : The key `a.b` is already defined at (3,1) with `b.d.e = 1` and cannot be redefined"}},
    {"table twice, its span up to its last key", "[a]\n# c\nx = 1 # t\n\n[b]\n[a]\n",
     {"(6,1) : error : The key `a` is already defined at (1,1) with `[a]␤# c␤x = 1` and cannot be redefined"}},
    {"CR LF in the earlier definition", "[a]\r\nx = [\r\n1]\r\n[a]\r\n",
     {"(4,1) : error : The key `a` is already defined at (1,1) with `[a]␍␤x = [␍␤1]` and cannot be redefined"}},
    {"inline table reopened by dotted keys", "a = {x = 1}\na.y = 2\n",
     {"(2,1) : error : The key `a` is already defined at (1,1) with `a = {x = 1}` and cannot be redefined"}},
    {"inline table reopened by a header", "a = {}\n[a.b]\n",
     {"(2,1) : error : The key `a` is already defined at (1,1) with `a = {}` and cannot be redefined"}},
    {"key twice inside an inline table", "t = {a.b = 1, a = 2}\n",
     {"(1,15) : error : The key `t.a` is already defined at (1,6) with `a.b = 1` and cannot be redefined"}},
    {"inline tables in an array are apart", "a = [{b = 1}, {b = 2}, {b = 3, b = 4}]\n",
     {"(1,32) : error : The key `a.b` is already defined at (1,25) with `b = 3` and cannot be redefined"}},
    {"array of tables then table", "[[a]]\nx = 1\n[a]\n",
     {"(3,1) : error : The key `a` is already defined at (1,1) with `[[a]]␤x = 1` and cannot be redefined"}},
    {"table then array of tables", "[a.b]\n[[a]]\n",
     {"(2,1) : error : The key `a` is already defined at (1,1) with `[a.b]` and cannot be redefined"}},
    {"static array then array of tables", "a = []\n[[a]]\n",
     {"(2,1) : error : The key `a` is already defined at (1,1) with `a = []` and cannot be redefined"}},
    {"array of tables then dotted keys", "[[x.a]]\n[x]\na.k = 1\n",
     {"(3,1) : error : The key `x.a` is already defined at (1,1) with `[[x.a]]` and cannot be redefined"}},
    {"value then header below it", "a = 1\n[a.b]\n",
     {"(2,1) : error : The key `a` is already defined at (1,1) with `a = 1` and cannot be redefined"}},
    {"keys of an element", "[[a]]\nb = 1\nb = 2\n",
     {"(3,1) : error : The key `a.b` is already defined at (2,1) with `b = 1` and cannot be redefined"}},
    {"escaped and plain spellings of one key", "\"\\u0061\" = 1\na = 2\n",
     {"(2,1) : error : The key `a` is already defined at (1,1) with `\"\\u0061\" = 1` and cannot be redefined"}},
};

// Taking the array by reference lets the compiler deduce N, so tables of different lengths share
// this body and a new row needs no count to be updated.
template <size_t N>
void CheckCases(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    // All rows fail on the same source line, so the trace is what tells which row it was.
    SCOPED_TRACE(c.name);
    // Valid and invalid rows need no separate branches: a text that passes and an empty list both
    // give an empty optional. EXPECT and not ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(Validate(c.text), Rejection(c.diagnostics));
  }
}

TEST(ValidateToml, SyntaxProblems) { CheckCases(kSyntaxCases); }
TEST(ValidateToml, ValidTexts) { CheckCases(kValidCases); }
TEST(ValidateToml, DefinitionRules) { CheckCases(kDefinitionCases); }

// ParseToml hands its diagnostics back as a list under a source name that the caller chooses, so
// the single fields can be checked here before they are merged into a message.
TEST(ParseToml, DiagnosticFields) {
  std::vector<Diagnostic> diagnostics = ParseToml("a = 1\n  b = ?\n", "config.toml");
  // Must be an ASSERT: with an empty list the index 0 below would be out of range.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].source_name, "config.toml");
  // Lines and columns both count from 1, and leading blanks count: in "  b = ?" the key is in
  // column 3 and the question mark in column 7.
  EXPECT_EQ(diagnostics[0].line, 2);
  EXPECT_EQ(diagnostics[0].column, 7);
  EXPECT_EQ(diagnostics[0].kind, DiagnosticKind::kError);
  EXPECT_EQ(diagnostics[0].message, "Expected a value, found `?`");
  // The rows of all the tables rest on this text form, so a change to it breaks them together.
  EXPECT_EQ(diagnostics[0].ToString(), "config.toml(2,7) : error : Expected a value, found `?`");
  // No problem means an empty list, not an entry that reports success.
  EXPECT_TRUE(ParseToml("a = 1\n", "config.toml").empty());
}

// The tables expect errors only, so the word for a warning is checked on a Diagnostic built by
// hand.
TEST(Diagnostic, TextFormOfAWarning) {
  // Line and column differ, so that swapping them in the text form would be noticed.
  Diagnostic warning{"src", 3, 14, DiagnosticKind::kWarning, "look here"};
  EXPECT_EQ(warning.ToString(), "src(3,14) : warning : look here");
}

// Builds one line that nests `depth` arrays or inline tables around `inner`. With depth 2 and "1"
// the brackets give "a = [[1]]" and the braces give "a = {b = {b = 1}}". The depth must not be
// negative, as it is cast to an unsigned count for the closing characters.
std::string Nested(int depth, char open, char close, const std::string& inner) {
  std::string text = "a = ";
  // An inline table can't hold a bare value, so each brace brings a key with it and a level takes
  // five characters instead of one. The same key b may repeat because each one belongs to a
  // different table.
  for (int i = 0; i < depth; ++i) text += open == '{' ? "{b = " : std::string(1, open);
  text += inner;
  text += std::string(static_cast<size_t>(depth), close);
  return text + "\n";
}

// Tests both sides of the limit, 63 nested values that pass and 64 that fail, so that a shift by
// one in either direction is caught.
TEST(ValidateToml, NestingLimit) {
  // The document is the first level; 63 nested arrays or inline tables make 64.
  EXPECT_EQ(Validate(Nested(63, '[', ']', "1")), std::nullopt);
  EXPECT_EQ(Validate(Nested(63, '{', '}', "1")), std::nullopt);
  for (char open : {'[', '{'}) {
    SCOPED_TRACE(open);
    // The column of the bracket that goes too deep, the 64th. "a = " takes 4 columns, so the 64th
    // square bracket is in column 68. For braces, 63 full levels of five characters end in column
    // 4 + 315 = 319, which puts the 64th brace in column 320.
    int column = open == '[' ? 4 + 64 : 4 + 63 * 5 + 1;
    // This failure has the same kind as a list of diagnostics but its own sentence, without the
    // usual prefix and with the position at the end, so Rejection can't build it.
    EXPECT_EQ(Validate(Nested(64, open, open == '[' ? ']' : '}', "1")),
              (Failure{ErrorKind::kToml,
                       "The TOML text nests arrays and inline tables deeper than 64 levels, at Generated Tessaline "
                       "config(1," + std::to_string(column) + ")"}));
  }
}

TEST(ValidateToml, NestingLimitStopsEvenAfterSyntaxErrors) {
  std::string text = "x = ?\n" + Nested(200, '[', ']', "1");
  EXPECT_EQ(Validate(text),
            (Failure{ErrorKind::kToml,
                     "The TOML text nests arrays and inline tables deeper than 64 levels, at Generated Tessaline "
                     "config(2,68)"}));
}

TEST(ValidateToml, DeepNestingInManyLinesStaysWithinOneLevelEach) {
  // Depth goes back down after each value: many shallow arrays pass.
  std::string text;
  // Each line reaches level 61, the document and 60 arrays, which is below the limit of 64. If
  // closing brackets left even one level behind per line, the fifth line would reach 65 and fail.
  for (int i = 0; i < 1000; ++i) {
    text += 'k';
    // The number keeps the keys apart; a repeated key would be refused as a redefinition and hide
    // what is tested here.
    text += std::to_string(i);
    // Nothing stands between the brackets, so the innermost array is empty, which is valid.
    text += " = " + std::string(60, '[') + std::string(60, ']') + "\n";
  }
  EXPECT_EQ(Validate(text), std::nullopt);
}

}  // namespace
}  // namespace tessaline

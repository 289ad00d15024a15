// GCC 12 with the sanitizers warns, falsely, about an uninitialised
// std::function inside std::regex's compiler; the pragma must come before
// the first standard header for the warning's location to be covered.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "agents/toml_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unicode.h"
#include "tests/support/caught_error.h"
#include "tests/support/codex_config_text.h"

#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)
#include <toml++/toml.h>
#endif

namespace tessaline {
namespace {

// The markers are spelled out here and not taken from MarkerStart and MarkerEnd, so a change of
// wording in the code shows up as failures instead of moving the expected texts along with it.
const std::string kBeginRoot = "# BEGIN TESSALINE ROOT MANAGED BLOCK";
const std::string kBeginProvider = "# BEGIN TESSALINE PROVIDER MANAGED BLOCK";
const std::string kEnd = "# END TESSALINE MANAGED BLOCK";

// The blocks as the Codex writer lays them out.
const std::string kRootBlock = testing::CodexRootBlock();
const std::string kProviderBlock = testing::CodexProviderBlock();

// The whole text with the two managed blocks around the kept settings. Taking the blocks out again
// leaves "\n" + kept + "\n\n", as the cases below expect.
std::string WriterOutput(const std::string& kept) { return testing::CodexConfigText(kept); }

// The name goes into the begin marker only. Both kinds of block share one end marker, and this
// decides how an unclosed block behaves in the removal cases.
TEST(MarkerStart, NamesTheBlock) {
  EXPECT_EQ(MarkerStart("ROOT"), "# BEGIN TESSALINE ROOT MANAGED BLOCK");
  EXPECT_EQ(MarkerStart("PROVIDER"), "# BEGIN TESSALINE PROVIDER MANAGED BLOCK");
  EXPECT_EQ(MarkerEnd(), "# END TESSALINE MANAGED BLOCK");
}

// The quoted form includes the surrounding double quotes.
struct QuoteCase {
  const char* name;
  std::string value;
  std::string quoted;
};

// Only the backslash and the double quote gain a backslash. For the two characters \" the result
// is six: the opening quote, two backslashes, a backslash and a quote, and the closing quote.
// Escaping quotes first and backslashes afterwards would double the new backslash as well.
const QuoteCase kQuoteCases[] = {
    {"empty", "", R"("")"},
    {"plain", "gpt-5", R"("gpt-5")"},
    {"backslash and quote", R"(C:\Tools\"x".exe)", R"("C:\\Tools\\\"x\".exe")"},
    // The backslash that escapes a quote is not doubled again.
    {"quote after backslash", R"(\")", R"("\\\"")"},
    {"tab stays raw", "a\tb", "\"a\tb\""},
    {"line end stays raw", "a\r\nb", "\"a\r\nb\""},
    {"control stays raw", std::string("a\x01\x7f", 3), std::string("\"a\x01\x7f\"", 5)},
    {"non-ASCII unchanged", "Grüße ✓ 𝄞", "\"Grüße ✓ 𝄞\""},
    {"single quote unchanged", "it's", "\"it's\""},
};

TEST(TomlString, Table) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TomlString(c.value), c.quoted);
  }
}

// An absent value is an error, unlike an empty one, which gives a pair of quotes.
TEST(TomlString, AbsentValueFails) {
  EXPECT_EQ(testing::FailureOf([] { TomlString(std::nullopt); }),
            (testing::Failure{ErrorKind::kArgument, "Value cannot be null. (Parameter 'value')"}));
}

#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)
// Checks the quoting by meaning and not by spelling: an independent parser must get the original
// value back. The values keep to characters that a TOML basic string may hold raw, such as the
// tab, or that TomlString escapes.
TEST(TomlString, ParserReadsTheValueBack) {
  for (const std::string value : {"", "gpt-5", R"(C:\Tools\"x".exe)", R"(\")", "a\tb", "Grüße ✓ 𝄞",
                                  R"(\\\"\"\\)"}) {
    SCOPED_TRACE(value);
    // Catching the parse error here lets the loop go on to the remaining values and adds the
    // parser's own description to the failure.
    try {
      toml::table table = toml::parse("k = " + TomlString(value) + "\n");
      EXPECT_EQ(table["k"].value<std::string>(), value);
    } catch (const toml::parse_error& error) {
      ADD_FAILURE() << error.description();
    }
  }
}
#endif

// The kept text is compared byte for byte, line ends included.
struct RemoveCase {
  const char* name;
  std::string text;
  std::string kept;
};

// The cases serve two tests: one holds the function under test to them, the other uses them to
// check the regular-expression form.
std::vector<RemoveCase> RemoveCases() {
  // Mixes both kinds of line end, so a removal that normalised them would be noticed.
  const std::string user = "approval_policy = \"never\"\r\n\r\n[tui]\nnotifications = true";
  // Nothing here may go, although "model" occurs twice with an equals sign: once inside a string
  // in mid-line, and once after a bare carriage return, which does not start a line.
  const std::string plain = "# config\r\n[profiles.a]\r\nkey = \"model = 1\"\r\nx = 1\rmodel = 2\r\n\r\n";
  // The order of removal shows in the results: root blocks, provider blocks, key lines, then the
  // provider table. In "model\n", a root block and "\n= 1\nb\n", taking out the block leaves
  // "model\n= 1\nb\n", whose key and equals sign now meet across the line end, so the key rule
  // removes both lines and "b\n" remains. A begin marker without an end marker stays, but key
  // lines after it still go.
  return {
      {"empty", "", ""},
      {"nothing to remove, carriage returns kept", plain, plain},
      {"earlier output", WriterOutput(user), "\n" + user + "\n\n"},
      {"earlier output with nothing kept", WriterOutput(""), "\n\n\n"},
      {"two root blocks", "a = 1\n" + kRootBlock + "\nb = 2\n" + kRootBlock + "\nc = 3\n",
       "a = 1\nb = 2\nc = 3\n"},
      {"begin marker without end marker",
       kBeginRoot + "\nmodel = \"x\"\nother = 1\n  model = 2\nmodel_provider = \"y\"",
       kBeginRoot + "\nother = 1\n  model = 2\n"},
      {"begin marker mid-line, text after the end marker",
       "a = 1 " + kBeginRoot + "\nx = 2\n" + kEnd + " tail\nb = 2\n", "a = 1  tail\nb = 2\n"},
      {"one carriage return and one line feed go", kBeginRoot + kEnd + "\r\nb", "b"},
      {"a second carriage return stays", kBeginRoot + kEnd + "\r\r\nb", "\r\nb"},
      {"a second line feed stays", kBeginRoot + kEnd + "\n\nb", "\nb"},
      {"a carriage return after the line feed stays", kBeginRoot + kEnd + "\n\rb", "\rb"},
      {"block to the end of the text", "a\n" + kBeginRoot + "\n" + kEnd, "a\n"},
      {"the first end marker closes the block",
       kBeginRoot + "\n" + kEnd + "\nmid = 1\n" + kEnd + "\n", "mid = 1\n" + kEnd + "\n"},
      {"provider block", "a = 1\n" + kProviderBlock + "\r\nb = 2", "a = 1\nb = 2"},
      {"root begin marker runs to the provider block's end",
       kBeginRoot + "\nuser = 1\n" + kProviderBlock + "\nafter = 2\n", "after = 2\n"},
      {"lone end marker stays", "a\n" + kEnd + "\nb\n", "a\n" + kEnd + "\nb\n"},
      {"key in another table", "[profiles.a]\nmodel = 1\nx = 2\n", "[profiles.a]\nx = 2\n"},
      {"indented key stays", "[profiles.a]\n  model = 1\n\tmodel = 2\n",
       "[profiles.a]\n  model = 1\n\tmodel = 2\n"},
      {"other keys stay", "model_x = 1\nmodels = 1\nmodel.x = 1\nModel = 1\n\"model\" = 1\nmodel_providers = 1\n",
       "model_x = 1\nmodels = 1\nmodel.x = 1\nModel = 1\n\"model\" = 1\nmodel_providers = 1\n"},
      {"tight, tab and empty value", "model=1\nmodel\t= 2\nmodel =\nz = 0\n", "z = 0\n"},
      {"the four keys", "model_provider = \"x\"\nmodel_reasoning_effort = \"high\"\nk = 1\nmodel_catalog_json=\"p\"\n",
       "k = 1\n"},
      {"longer key with white space", "model_provider \t = 1\nmodel_catalog_json\n= 2\nk\n", "k\n"},
      {"key line with carriage return and line feed", "model = 1\r\nkeep = 1\r\n", "keep = 1\r\n"},
      {"last line without line feed", "a = 1\nmodel = 2", "a = 1\n"},
      {"key line with nothing after the key", "a = 1\nmodel", "a = 1\nmodel"},
      {"gap spans lines", "model\n= 1\nb = 2\n", "b = 2\n"},
      {"gap spans blank lines with carriage returns", "model\r\n\r\n  = 1\r\nb\r\n", "b\r\n"},
      {"gap without equals sign stays", "model\n\nb = 1\n", "model\n\nb = 1\n"},
      {"multi-line string loses its first line", "model = \"\"\"first\nsecond\n\"\"\"\nb = 1\n",
       "second\n\"\"\"\nb = 1\n"},
      {"key line inside another key's multi-line string", "a = \"\"\"\nmodel = 1\n\"\"\"\n",
       "a = \"\"\"\n\"\"\"\n"},
      // One pass: what the removal brings together is not looked at again.
      {"removal joins a key and an equals sign", "model\nmodel = 1\n= 2\n", "model\n= 2\n"},
      {"root block removed before key lines", "model\n" + kBeginRoot + "\n" + kEnd + "\n= 1\nb\n", "b\n"},
      {"provider table then auth table",
       "[model_providers.tessaline]\nname = \"x\"\n\n[model_providers.tessaline.auth]\ncommand = \"c\"\n",
       "[model_providers.tessaline.auth]\ncommand = \"c\"\n"},
      {"provider table between tables", "[a]\nx = 1\n[model_providers.tessaline]\r\nname = 1\n\n# about b\n[b]\ny = 2\n",
       "[a]\nx = 1\n[b]\ny = 2\n"},
      {"provider table at the end", "a = 1\n[model_providers.tessaline]\nname = 1\n\n# trailing\n# comments\n",
       "a = 1\n"},
      {"header alone at the end", "a = 1\n[model_providers.tessaline]\n", "a = 1\n"},
      {"header directly before another header", "[model_providers.tessaline]\n[other]\nk = 1\n",
       "[other]\nk = 1\n"},
      {"two provider tables", "[model_providers.tessaline]\na = 1\n[model_providers.tessaline]\nb = 2\n[z]\n",
       "[z]\n"},
      {"ends at a line of a multi-line array",
       "[model_providers.tessaline]\nname = 1\nargs = [\n  \"a\",\n[\"b\"],\n]\n[next]\n", "[\"b\"],\n]\n[next]\n"},
      {"runs past an indented header", "[model_providers.tessaline]\nname = 1\n  [x]\nk = 1\n[y]\n", "[y]\n"},
      {"key lines go before the table", "[model_providers.tessaline]\nmodel = 1\n", ""},
      {"header with trailing space", "[model_providers.tessaline] \nx = 1\n", "[model_providers.tessaline] \nx = 1\n"},
      {"header with comment", "[model_providers.tessaline] # mine\nx = 1\n",
       "[model_providers.tessaline] # mine\nx = 1\n"},
      {"spaces inside the brackets", "[ model_providers.tessaline ]\nx = 1\n", "[ model_providers.tessaline ]\nx = 1\n"},
      {"quoted key", "[model_providers.\"tessaline\"]\nx = 1\n", "[model_providers.\"tessaline\"]\nx = 1\n"},
      {"indented header", "  [model_providers.tessaline]\nx = 1\n", "  [model_providers.tessaline]\nx = 1\n"},
      {"header on the last line", "a = 1\n[model_providers.tessaline]", "a = 1\n[model_providers.tessaline]"},
      {"header followed by a bare carriage return", "[model_providers.tessaline]\rx = 1\n",
       "[model_providers.tessaline]\rx = 1\n"},
      {"dotted keys stay", "model_providers.tessaline.name = \"x\"\n", "model_providers.tessaline.name = \"x\"\n"},
      {"bare carriage returns make one line", "a = 1\rmodel = 1\r[model_providers.tessaline]\rb\r",
       "a = 1\rmodel = 1\r[model_providers.tessaline]\rb\r"},
      {"bare carriage returns: the one line is a key line", "model = 1\rb = 2\r", ""},
      {"no-break space before equals sign", "model\u00a0= 1\nk\n", "k\n"},
      {"line separator before equals sign", "model\u2028= 1\nk\n", "k\n"},
      {"ideographic space before equals sign", "model\u3000\u0085= 1\nk\n", "k\n"},
      {"zero width space is no white space", "model\u200b= 1\n", "model\u200b= 1\n"},
      {"stray continuation byte is no white space", "model\xa0= 1\n", "model\xa0= 1\n"},
  };
}

TEST(RemoveLegacyTessalineSettings, Table) {
  for (const RemoveCase& c : RemoveCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoveLegacyTessalineSettings(c.text), c.kept);
  }
}

// The writer trims what is kept and frames it again; the next run then takes
// the frame off and finds the same kept text.
TEST(RemoveLegacyTessalineSettings, SecondRunFindsTheSameKeptText) {
  // Holds one of each thing to remove: both blocks, a key line and an older provider table. The
  // key line goes although it belongs to [profiles.a], and the provider table runs to the end once
  // the block behind it is gone.
  const std::string earlier = "\r\n  approval_policy = \"never\"\n[profiles.a]\nmodel = \"o3\"\n" + kRootBlock +
                              "\n[model_providers.tessaline]\nname = \"old\"\n\n" + kProviderBlock + "\n\n";
  const std::string kept(TrimWhiteSpace(RemoveLegacyTessalineSettings(earlier)));
  EXPECT_EQ(kept, "approval_policy = \"never\"\n[profiles.a]");
  // Trimming this result gives the kept text again, so repeated runs neither lose settings nor
  // pile up blank lines.
  EXPECT_EQ(RemoveLegacyTessalineSettings(WriterOutput(kept)), "\n" + kept + "\n\n");
}

// Line starts are found block by block; a line start at any distance from
// the search start, across block edges, must be found.
TEST(RemoveLegacyTessalineSettings, FindsLineStartsAtEveryDistance) {
  // The 300 consecutive gaps put the line start at each possible offset within a block of any size
  // up to 300 bytes.
  for (size_t gap = 0; gap < 300; ++gap) {
    SCOPED_TRACE(gap);
    const std::string filler(gap, 'x');
    EXPECT_EQ(RemoveLegacyTessalineSettings(filler + "\nmodel = 1\ny"), filler + "\ny");
    // The key line is the last one and has no line feed; the line feed before it belongs to the
    // line above and stays.
    EXPECT_EQ(RemoveLegacyTessalineSettings(filler + "\nmodel = 1"), filler + "\n");
    EXPECT_EQ(RemoveLegacyTessalineSettings("[model_providers.tessaline]\n" + filler + "\n[b]\n"), "[b]\n");
    // The bracket that ends the table is the very last byte of the text, so a search that needs
    // more bytes after it would miss it.
    EXPECT_EQ(RemoveLegacyTessalineSettings("a\n[model_providers.tessaline]\n" + filler + "\n["), "a\n[");
    // A "[" or "m" that does not start a line is passed over.
    EXPECT_EQ(RemoveLegacyTessalineSettings("[model_providers.tessaline]\nx" + filler + "[\nm\n"), "");
    // The leading x keeps "model" away from a line start even when the gap is 0.
    EXPECT_EQ(RemoveLegacyTessalineSettings("x" + filler + "model = 1\n"), "x" + filler + "model = 1\n");
  }
}

// White space between a key and "=" is exactly what has the White_Space property.
TEST(RemoveLegacyTessalineSettings, GapTakesEveryWhiteSpaceCharacterAndNoOther) {
  // Goes through the 1112064 code points that UTF-8 can encode.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are no characters of their own and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text = "model";
    AppendUtf8(text, c);
    text += "= 1\nk";
    // The equals sign is the one exception: in "model== 1" the first one ends the key and the
    // second belongs to the value, so the line goes as well.
    const std::string expected = IsWhiteSpace(c) || c == '=' ? "k" : text;
    // A plain comparison instead of EXPECT_EQ, so that one wrong rule gives a single report with
    // its code point and not one for each character concerned.
    if (RemoveLegacyTessalineSettings(text) != expected) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
      break;
    }
  }
  // The loop takes IsWhiteSpace as its measure, so a few known answers check the measure itself.
  EXPECT_TRUE(IsWhiteSpace(0x3000) && IsWhiteSpace(0x85) && !IsWhiteSpace(0x200B));
}

// The same rules in regular-expression form, run by std::regex. Its ECMAScript
// grammar has no inline flags and counts a carriage return as a line end, so
// carriage returns are swapped for U+0001 around it, "\s" gains that stand-in,
// the dot that crosses lines is [\s\S] and the end of the text is (?![\s\S]).
std::string RemoveByRegex(const std::string& text) {
  // Since U+0001 is turned back into a carriage return at the end, the input must not contain it;
  // the callers see to that.
  constexpr char kCr = '\x01';
  // Static, so the expressions are compiled once and not for each of the thousands of calls. The
  // markers can be inserted as they are because they hold no character with a special meaning in a
  // regular expression. The array order is the order of removal, and "*?" makes a block end at the
  // first end marker and a table at the first line that starts with a bracket.
  static const std::regex kRules[] = {
      std::regex(kBeginRoot + "[\\s\\S]*?" + kEnd + kCr + "?\n?", std::regex::multiline),
      std::regex(kBeginProvider + "[\\s\\S]*?" + kEnd + kCr + "?\n?", std::regex::multiline),
      std::regex(std::string("^(model|model_provider|model_reasoning_effort|model_catalog_json)[\\s") + kCr +
                     "]*=.*" + kCr + "?\n?",
                 std::regex::multiline),
      std::regex(std::string("^\\[model_providers\\.tessaline\\]") + kCr + "?\n[\\s\\S]*?(?=^\\[|(?![\\s\\S]))",
                 std::regex::multiline),
  };
  std::string current = text;
  for (char& c : current) {
    if (c == '\r') c = kCr;
  }
  // Each rule makes one pass over what the rule before it left, so text that a rule itself brings
  // together is not matched by that rule again.
  for (const std::regex& rule : kRules) {
    // A line feed in front, with match_prev_avail, makes "^" hold at the start
    // of the text also inside the look-ahead.
    const std::string framed = "\n" + current;
    // The framed copy holds the input, so the string can be emptied and filled with the result.
    // The search starts after the added line feed, which therefore never reaches the output.
    current.clear();
    std::regex_replace(std::back_inserter(current), framed.begin() + 1, framed.end(), rule, "",
                       std::regex_constants::match_prev_avail);
  }
  for (char& c : current) {
    if (c == kCr) c = '\r';
  }
  return current;
}

// Checks the reference before it is relied on: the regular expressions must agree with the
// function on the hand-written cases, whose results the table test compares with fixed texts.
TEST(RemoveLegacyTessalineSettings, RegexFormAgreesWithTheTable) {
  for (const RemoveCase& c : RemoveCases()) {
    bool ascii = true;
    // The expressions work on single bytes and cannot see a multi-byte space such as U+00A0, so
    // texts with non-ASCII bytes are left out. U+0001 is left out because it stands for the
    // carriage return there.
    for (char ch : c.text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80 && ch != '\x01';
    if (!ascii) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemoveByRegex(c.text), RemoveLegacyTessalineSettings(c.text));
  }
}

TEST(RemoveLegacyTessalineSettings, AgreesWithRegexFormOnGeneratedTexts) {
  // Fragments chosen to meet in awkward ways: whole keys and near misses, complete markers and cut
  // ones, headers with and without a line end. The line feed is listed twice to make it more
  // frequent, U+001C is a control character that is no white space, and the two long runs widen
  // the distance between matches. A new piece must stay ASCII and free of U+0001.
  const std::vector<std::string> pieces = {
      "model", "model_provider", "model_reasoning_effort", "model_catalog_json", "models", "model_",
      " ", "\t", "\v", "\f", "\x1c", "\n", "\n", "\r", "\r\n", "=", " = 1", "x", "[", "]", "\"",
      "[model_providers.tessaline]", "[model_providers.tessaline]\n", "[model_providers.tessaline]\r\n",
      "[a]\n", kBeginRoot, kBeginProvider, kEnd, kEnd + "\r\n", "# BEGIN TESSALINE ", "# END",
      std::string(40, 'x'), std::string(70, ' ')};
  std::mt19937 random(20240611);
  // Both bounds are included, so a text has 0 to 14 pieces and the empty text is tried too.
  std::uniform_int_distribution<size_t> count(0, 14);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (size_t n = count(random); n > 0; --n) text += pieces[pick(random)];
    std::string expected = RemoveByRegex(text);
    // Stops at the first disagreement and prints the text with its control characters escaped,
    // ready to be added to the table as a case.
    ASSERT_EQ(RemoveLegacyTessalineSettings(text), expected) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tessaline

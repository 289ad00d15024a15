// The validator against toml++ on generated and hand-collected texts: both
// must accept or refuse the same texts, apart from the intended differences
// listed in tests/support/toml_peer.h.
#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/toml_peer.h"

namespace tessaline::testing {
namespace {

// Keeps the list of exemptions honest. Each entry must still get the two recorded verdicts, the
// verdicts must really differ, and UnexplainedDifference must recognise the text. When either
// parser changes its mind about an entry, this test fails instead of leaving a stale exemption.
TEST(TomlDifferential, IntendedDifferencesHold) {
  for (const IntendedDifference& d : IntendedDifferences()) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(OurVerdict(d.text).accepted, d.ours_accepts);
    EXPECT_EQ(TomlPlusPlusVerdict(d.text).accepted, d.tomlplusplus_accepts);
    EXPECT_NE(d.ours_accepts, d.tomlplusplus_accepts);
    EXPECT_EQ(UnexplainedDifference(d.text), "");
  }
}

// Texts that toml-test and the TOML 1.0 text single out; valid and invalid.
const char* const kHandCollected[] = {
    "", "\n", "# only a comment", "a = 1", "a = 1\n", "a = 1\r\n", "a = 1\r", "a=1#c", "a = 1 # c\n",
    "\"\" = 1\n", "'' = 1\n", "a.\"b.c\".'d' = 1\n", "a . b = 1\n", "a = 1\na = 2\n", "a.b = 1\na = 2\n",
    "a = 1\na.b = 2\n", "= 1\n", "a =\n", "a = 1 b = 2\n", "a\n= 1\n", "a b = 1\n", "a.= 1\n", ".a = 1\n",
    "a..b = 1\n", "\"a\nb\" = 1\n", "'''a''' = 1\n", "ñ = 1\n", "a = +1\nb = -0\nc = 0\n", "a = 01\n", "a = 1_\n",
    "a = _1\n", "a = 1__2\n", "a = 0x\n", "a = 0X1\n", "a = 0xG\n", "a = 0o8\n", "a = 0b2\n", "a = -0x1\n",
    "a = 0x_1\n", "a = 0x1_\n", "a = 9223372036854775807\n", "a = 9223372036854775808\n",
    "a = -9223372036854775808\n", "a = -9223372036854775809\n", "a = 0x7fffffffffffffff\n",
    "a = 0x8000000000000000\n", "a = 0o777777777777777777777\n", "a = 0o1000000000000000000000\n",
    "a = 1.\n", "a = .1\n", "a = 1.e1\n", "a = 1e\n", "a = 1e+\n", "a = 1e1.5\n", "a = 1.5e-0_1\n",
    "a = 1_000.000_001e1_0\n", "a = 00.1\n", "a = 0.0\n", "a = -0.0e0\n", "a = inf\nb = -inf\nc = +nan\n",
    "a = Inf\n", "a = NaN\n", "a = infinity\n", "a = nan1\n", "a = 1E5\n", "a = 1e5e5\n", "a = true\n",
    "a = True\n", "a = truefalse\n", "a = fals\n", "a = 1979-05-27T07:32:00Z\n", "a = 1979-05-27 07:32:00Z\n",
    "a = 1979-05-27t07:32:00z\n", "a = 1979-05-27T07:32:00.999999+07:00\n", "a = 1979-05-27T07:32:00-00:00\n",
    "a = 1979-05-27T07:32:00\n", "a = 1979-05-27\n", "a = 07:32:00\n", "a = 07:32:00.5\n", "a = 7:32:00\n",
    "a = 07:32\n", "a = 1979-5-27\n", "a = 1979-05-27T07:32:00+7:00\n", "a = 1979-05-27T07:32:00+07\n",
    "a = 1979-05-27T07:32:00 Z\n", "a = 1979-05-27_07:32:00\n", "a = 1979-13-01\n", "a = 1979-00-01\n",
    "a = 1979-04-31\n", "a = 1979-02-29\n", "a = 2000-02-29\n", "a = 2100-02-29\n", "a = 2024-02-29\n",
    "a = 1979-05-32\n", "a = 1979-05-00\n", "a = 25:00:00\n", "a = 23:60:00\n", "a = 23:59:61\n",
    "a = 1979-05-27T07:32:00+24:00\n", "a = 1979-05-27T07:32:00+23:60\n", "a = 07:32:00Z\n", "a = 1979-05-27Z\n",
    "a = 1979-05-27 \n", "a = 1979-05-27 # c\n", "a = [1979-05-27, 1979-05-27 07:32:00]\n", "a = \"\\b\\t\\n\\f\\r\\\"\\\\\"\n",
    "a = \"\\/\"\n", "a = \"\\a\"\n", "a = \"\\u00\"\n", "a = \"\\u00e9\"\n", "a = \"\\uD800\"\n", "a = \"\\uDFFF\"\n",
    "a = \"\\U0010FFFF\"\n", "a = \"\\U00110000\"\n", "a = \"\\UFFFFFFFF\"\n", "a = \"\\\n\"\n", "a = \"a\tb\"\n",
    "a = \"a\x01b\"\n", "a = \"a\x7f\"\n", "a = 'a\x7f'\n", "a = \"\"\"\x7f\"\"\"\n", "# \x7f\n", "# \x01\n", "# \t\n",
    "a = \"\xC3\xA9\"\n", "a = \"\xC3\"\n", "a = \"\xED\xA0\x80\"\n", "a = \"\xF4\x90\x80\x80\"\n", "a = \"\xC0\x80\"\n",
    "# \xFF\n", "a = 'C:\\x'\n", "a = 'it''s'\n", "a = '\n'\n", "a = \"\"\"\n\"\"\"\n", "a = \"\"\"a\"b\"\"c\"\"\"\n",
    "a = \"\"\"a\"\"\"\"\n", "a = \"\"\"a\"\"\"\"\"\n", "a = \"\"\"a\"\"\"\"\"\"\n", "a = \"\"\"\"\"\"\n", "a = \"\"\"\"\"\"\"\n",
    "a = \"\"\"\"\"\"\"\"\n", "a = \"\"\"\"\"\"\"\"\"\n", "a = '''a''''\n", "a = '''a'''''\n", "a = '''a''''''\n",
    "a = ''''''''\n", "a = '''\r\nx'''\n", "a = \"\"\"x\\\n   y\"\"\"\n", "a = \"\"\"x\\  \n   y\"\"\"\n",
    "a = \"\"\"x\\ y\"\"\"\n", "a = \"\"\"x\\\r\n\r\n  y\"\"\"\n", "a = \"\"\"x\\\ry\"\"\"\n", "a = \"\"\"x\ry\"\"\"\n",
    "a = \"\"\"\\\"\"\"\"\n", "a = \"\"\"x", "a = 'x", "a = \"x", "a = [\n", "a = [1,2,]\n", "a = [,]\n", "a = [1,,2]\n",
    "a = [1 2]\n", "a = [\n  1, # c\n  2, # d\n]\n", "a = [[1], [\"a\"], [{}]]\n", "a = [1, \"a\", 1.0, [], {}]\n",
    "a = [ # \x01\n]\n", "a = {}\n", "a = { }\n", "a = {b = 1, c = 2}\n", "a = {b = 1 c = 2}\n", "a = {b = 1,, c = 2}\n",
    "a = {b.c = 1, b.d = 2}\n", "a = {b = 1, b = 2}\n", "a = {b = {}, b.c = 1}\n", "a = {b = 1}\na.c = 2\n",
    "a = {b = 1}\n[a]\n", "a = {b = 1}\n[a.c]\n", "a = {}\n[[a]]\n", "[a]\n", "[a]\n[a]\n", "[a.b]\n[a]\n",
    "[a]\n[a.b]\n[a]\n", "[ a ]\n", "[a b]\n", "[a.]\n", "[]\n", "[[]]\n", "[a]]\n", "[[a]\n", "[ [a]]\n", "[[a] ]\n",
    "[a] b = 1\n", "[a] # c\n", "[\"a.b\"]\n[a.b]\n", "[a]\nb = 1\n[a.b]\n", "[a]\nb.c = 1\n[a.b]\n",
    "[a]\nb.c = 1\n[a.b.d]\n", "[a.b.c]\n[a]\nb.c.d = 1\n", "[a.b.c]\n[a]\nb.d = 1\n", "[a.b.c]\n[a]\nb.d = 1\n[a.b]\n",
    "[[a]]\n[[a]]\n", "[[a]]\n[a]\n", "[a]\n[[a]]\n", "[[a]]\n[a.b]\n[[a]]\n[a.b]\n", "[[a.b]]\n[a]\nb.c = 1\n",
    "a = []\n[[a]]\n", "[[a]]\na = 1\n", "[[a]]\nb = 1\n[a]\nc = 2\n", "a.b.c = 1\na.b.d = 2\n[a.e]\n",
    "a.b.c = 1\n[a.b]\n", "[fruit]\napple.color = \"red\"\n[fruit.apple.texture]\nsmooth = true\n",
    "\t a = 1\n", "\fa = 1\n", "a = 1\x0b\n", "a = 1\n\x00\n", "\uFEFFa = 1\n", "a = \"\\e\"\n",
    "a = {\n}\n", "a = {b = 1,}\n", "[[x.a]]\n[x]\na = 1\n", "[x]\n[[x.a]]\n[x.a.b]\n[[x.a]]\n",
};

// A generator of small documents from small pools of names, so that keys and
// tables collide often.
class DocumentGenerator {
 public:
  // The seed fixes the engine's sequence, but the standard leaves the algorithm of
  // uniform_int_distribution to the library, so another standard library may produce other
  // documents from the same seed.
  explicit DocumentGenerator(uint32_t seed) : rng_(seed) {}

  // Writes up to three key lines for the root table, then up to five headers with up to three key
  // lines each. The root keys have to come first, because in TOML a key line after a header
  // belongs to that header's table.
  std::string Document() {
    std::string out;
    // Chosen once per document, about one in eight with carriage returns. Value uses the same line
    // end inside arrays and inline tables, and a later Mutate call still sees the one from the
    // last document.
    eol_ = Chance(8) ? "\r\n" : "\n";
    for (int i = Below(4); i > 0; --i) Line(out, KeyValue(0));
    for (int t = Below(6); t > 0; --t) {
      if (Chance(3)) Line(out, "# " + Pick({"note", "x = 1", "[t]", "é"}));
      std::string path = KeyPath(1 + Below(3));
      // One header in four is an array of tables, so the same short path is now and then declared
      // both as a table and as an array.
      Line(out, Chance(4) ? "[[" + path + "]]" : "[" + path + "]");
      for (int i = Below(4); i > 0; --i) Line(out, KeyValue(0));
      if (Chance(4)) out += eol_;
    }
    return out;
  }

  // One small change: the mutations that make most parse errors.
  std::string Mutate(std::string text) {
    static const std::string kAlphabet = "\"'\\[]{}=,.#_+-:eEtTzZx0129 \t\n\r\x01\x7f";
    // Seven kinds, 0 to 6; kind 6 falls to the default branch.
    int kind = Below(7);
    // An index of an existing byte, or 0 for an empty text, because Below needs a range of at
    // least one value. It counts bytes, so a change may land inside a multi-byte character and
    // leave invalid UTF-8.
    size_t at = text.empty() ? 0 : static_cast<size_t>(Below(static_cast<int>(text.size())));
    char c = kAlphabet[static_cast<size_t>(Below(static_cast<int>(kAlphabet.size())))];
    switch (kind) {
      case 0: if (!text.empty()) text.erase(at, 1); break;
      case 1: text.insert(at, 1, c); break;
      // The check is needed here: an empty text has no byte to overwrite.
      case 2: if (!text.empty()) text[at] = c; break;
      // Keeps only the bytes before the chosen one, which can leave a string, an array or a header
      // unclosed.
      case 3: text.resize(at); break;
      case 4: {  // repeat a line
        // Finds the line around the chosen byte and inserts a copy after it. In "a\nb\nc\n" with
        // at = 2, begin is 2 and end is 4, so "b\n" goes in at 4 and the text becomes
        // "a\nb\nb\nc\n". A repeated key line or table header is a typical duplicate definition.
        size_t begin = text.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        text.insert(end, text.substr(begin, end - begin) + (end == text.size() ? "\n" : ""));
        break;
      }
      // Half the time a whole two-byte character, otherwise its lead byte alone, which is invalid
      // UTF-8 unless a continuation byte happens to follow.
      case 5: text.insert(at, Chance(2) ? "\xC3\xA9" : "\xC3"); break;
      // Starts at depth 1, so an inserted value nests one level less than one written by Document.
      default: text.insert(at, Value(1)); break;
    }
    return text;
  }

 private:
  // A number from 0 to n - 1, both possible; n must be at least 1, or the distribution would get
  // an empty range.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // True about once in one_in calls, so a larger argument means a rarer event.
  bool Chance(int one_in) { return Below(one_in) == 0; }
  std::string Pick(std::initializer_list<const char*> items) {
    return *(items.begin() + Below(static_cast<int>(items.size())));
  }
  // The optional indent and trailing comment do not change what a key line or header means; they
  // exercise white space and comment handling around it. A value that spans lines gets them only
  // at its very start and end.
  void Line(std::string& out, const std::string& line) {
    out += (Chance(6) ? "  " : "") + line + (Chance(5) ? "  # c" : "") + eol_;
  }
  std::string Key() { return Pick({"a", "b", "c", "x", "\"a\"", "'b'", "\"q.k\"", "1", "-", "\"\\u0061\""}); }
  // Joins the given number of keys with dots, and at times puts spaces around a dot, which TOML
  // allows. One segment gives a simple key.
  std::string KeyPath(int segments) {
    std::string path = Key();
    for (int i = 1; i < segments; ++i) path += (Chance(4) ? " . " : ".") + Key();
    return path;
  }
  std::string KeyValue(int depth) { return KeyPath(1 + Below(2)) + (Chance(4) ? "=" : " = ") + Value(depth); }

  // Cases 8 and 9 call back into Value with a greater depth. From depth 3 on only cases 0 to 7 can
  // be drawn, and that bound ends the recursion; the ready-made "[]" and "{}" of case 7 remain
  // possible there.
  std::string Value(int depth) {
    switch (Below(depth < 3 ? 10 : 8)) {
      // The last two decimals are the largest and smallest signed 64-bit values.
      case 0: return Pick({"0", "-17", "+99", "1_000", "0xDEAD_beef", "0o755", "0b1101", "9223372036854775807",
                           "-9223372036854775808"});
      case 1: return Pick({"1.0", "-3.14_15", "5e+22", "1e06", "-2E-2", "inf", "-nan", "+inf", "0.0", "6.626e-34"});
      case 2: return Pick({"true", "false"});
      case 3: return Pick({"\"\"", "\"plain\"", "\"tab\there\"", "\"esc \\\" \\\\ \\n \\u00E9 \\U0001F600\"",
                           "\"é😀\"", "\"#not a comment\"", "\"\\e[1m\\x41\""});
      case 4: return Pick({"''", "'C:\\path'", "'a \"q\"'", "'''\nline\n'''", "'''a''b'''''"});
      // In the last text five quotes follow q: two belong to the string and three close it.
      case 5: return Pick({"\"\"\"\nx\"\"y\n\"\"\"", "\"\"\"a\\\n   b\"\"\"", "\"\"\"\"\"\"", "\"\"\"q\"\"\"\"\""});
      // Covers date-times with an offset and without, lone dates and lone times, with a leap day
      // and a leap second among them.
      case 6: return Pick({"1979-05-27T07:32:00Z", "1979-05-27 07:32:00.999-07:00", "1979-05-27T07:32:00",
                           "2000-02-29", "07:32:00", "00:32:00.5", "2016-12-31T23:59:60Z"});
      case 7: return Pick({"[]", "{}", "[1, 2, 3]", "[\"a\", 'b']"});
      case 8: {
        std::string out = "[";
        for (int i = Below(4); i > 0; --i) {
          out += (Chance(3) ? eol_ + "  " : " ") + Value(depth + 1) + ",";
          // The comment must end with a line end, or it would swallow the next element or the
          // closing bracket.
          if (Chance(5)) out += " # c" + eol_;
        }
        // Drops the last comma half the time, so arrays with and without a trailing comma occur.
        // An empty array ends in "[" and one that ends in a comment ends in a line feed, so both
        // are left as they are.
        if (out.back() == ',' && Chance(2)) out.pop_back();
        return out + (Chance(3) ? eol_ : " ") + "]";
      }
      default: {
        std::string out = "{";
        // Now and then the TOML 1.1 forms: line breaks, comments, a trailing comma.
        const bool v11 = Chance(6);
        for (int i = Below(4); i > 0; --i) {
          // The length is above 1 once a first pair has been written after "{", so the comma goes
          // between pairs and not before the first.
          out += (out.size() > 1 ? "," : "") + (v11 && Chance(2) ? " # c" + eol_ : std::string(" ")) + KeyValue(depth + 1);
        }
        // The trailing comma needs at least one pair before it; an empty table stays "{ }" even in
        // the 1.1 form.
        return out + (v11 && out.size() > 1 ? "," + eol_ : std::string(" ")) + "}";
      }
    }
  }

  // One engine serves all the draws, so adding or removing a single draw shifts the texts that
  // follow it.
  std::mt19937 rng_;
  std::string eol_ = "\n";
};

TEST(TomlDifferential, HandCollectedTextsAgree) {
  for (const char* text : kHandCollected) {
    // PrintToString escapes control characters, so a failing text can be read in the output.
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(UnexplainedDifference(text), "");
  }
  // The NUL inside a text is counted.
  std::string nul("a = \"\0\"\n", 8);
  // The explicit length 8 keeps the zero byte and what follows it; built from the bare literal,
  // the string would stop after the opening quote.
  EXPECT_EQ(UnexplainedDifference(nul), "");
}

TEST(TomlDifferential, GeneratedAndMutatedTextsAgree) {
  DocumentGenerator generator(20240611);
  int accepted = 0;
  int refused = 0;
  int unexplained = 0;
  // Each of the 2000 documents is tested together with 25 mutants, which makes 52000 texts.
  for (int d = 0; d < 2000; ++d) {
    std::string document = generator.Document();
    std::vector<std::string> texts = {document};
    for (int m = 0; m < 25; ++m) {
      std::string mutant = generator.Mutate(document);
      // Five of the 25 mutants (m = 4, 9, 14, 19 and 24) get a second change; the others stay one
      // change away from their document, which keeps many of them nearly valid.
      if (m % 5 == 4) mutant = generator.Mutate(mutant);
      texts.push_back(mutant);
    }
    for (const std::string& text : texts) {
      (OurVerdict(text).accepted ? accepted : refused)++;
      std::string why = UnexplainedDifference(text);
      // The count goes up for each unexplained text, but only the first ten are printed, so a
      // broad disagreement does not flood the log. The check after the loop then reports the
      // total.
      if (!why.empty() && ++unexplained <= 10) ADD_FAILURE() << why << "\n" << ::testing::PrintToString(text);
    }
  }
  EXPECT_EQ(unexplained, 0);
  // The corpus means something only when it holds both kinds in number.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace tessaline::testing

#endif  // TESSALINE_HAVE_TOMLPLUSPLUS

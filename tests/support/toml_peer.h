#pragma once

// toml++ as an oracle for the TOML validator: its verdict on a text, and the
// intended differences between the two readers. Used by the differential test
// and by the fuzz target when toml++ is linked.

#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)

#include <toml++/toml.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agents/toml_validator.h"
#include "base/error.h"
#include "base/unicode.h"

namespace tessaline::testing {

/// What one reader made of a text.
struct TomlVerdict {
  bool accepted = false;
  bool nesting_limit = false;  // ours only: the read stopped at the nesting limit
  std::string description;     // toml++ only: its error description
  size_t offset = 0;           // toml++ only: where its error stands, in bytes
  std::vector<Diagnostic> diagnostics;  // ours only
};

/// Byte offset of a 1-based line and column (in code points), as toml++ counts them.
inline size_t OffsetOfPosition(std::string_view text, size_t line, size_t column) {
  size_t p = 0;
  for (size_t l = 1; l < line && p < text.size(); ++p) {
    if (text[p] == '\n') ++l;
  }
  for (size_t c = 1; c < column && p < text.size(); ++c) DecodeUtf8(text, p);
  return p;
}

inline TomlVerdict TomlPlusPlusVerdict(std::string_view text) {
  TomlVerdict verdict;
  try {
    toml::table table = toml::parse(text);
    (void)table;
    verdict.accepted = true;
  } catch (const toml::parse_error& e) {
    verdict.description = std::string(e.description());
    verdict.offset = OffsetOfPosition(text, e.source().begin.line, e.source().begin.column);
  }
  return verdict;
}

inline TomlVerdict OurVerdict(std::string_view text) {
  TomlVerdict verdict;
  try {
    verdict.diagnostics = ParseToml(text, "T");
    verdict.accepted = verdict.diagnostics.empty();
  } catch (const Error&) {
    verdict.nesting_limit = true;
  }
  return verdict;
}

/// The intended differences, each with a text that shows it.
struct IntendedDifference {
  const char* name;
  std::string text;
  bool ours_accepts;
  bool tomlplusplus_accepts;
  const char* reason;
};

inline const std::vector<IntendedDifference>& IntendedDifferences() {
  static const std::vector<IntendedDifference> kDifferences = {
      {"line breaks and comments in an inline table", "a = {\n  b = 1, # one\n  c = 2\n}\n", true, false,
       "TOML 1.1, which the generated config may hold; toml++ 3.3 reads TOML 1.0 unless its unreleased "
       "features are compiled in"},
      {"trailing comma in an inline table", "a = { b = 1, }\n", true, false, "TOML 1.1, as above"},
      {"escape \\e", "a = \"\\e[0m\"\n", true, false, "TOML 1.1, as above"},
      {"escape \\xHH", "a = \"\\x41\\xfF\"\n", true, false, "TOML 1.1, as above"},
      {"64 levels of nesting", "a = " + std::string(64, '[') + std::string(64, ']') + "\n", false, true,
       "our limit: 64 levels with the document (63 nested arrays or inline tables); toml++ allows 256"},
      {"leap second", "a = 2016-12-31T23:59:60Z\n", true, false,
       "TOML 1.0 takes time-second from RFC 3339, 00 to 60; toml++ stops at 59"},
      {"float beyond the double range", "a = 1e400\n", true, false,
       "TOML 1.0 sets no range on floats (binary64, which rounds this to infinity); toml++ built without "
       "charconv floats refuses what its stream cannot read"},
      {"more than 64 digits of fractional seconds", "a = 10:00:00." + std::string(70, '1') + "\n", true, false,
       "TOML 1.0 asks to truncate precision beyond the reader's, not to refuse it; toml++ caps it at 64 digits"},
      {"number literal longer than 126 characters", "a = 0x" + std::string(130, '0') + "1\n", true, false,
       "TOML 1.0 sets no length on number literals; toml++ reads them through a 128-character buffer"},
      {"byte-order mark at the start", "\xEF\xBB\xBF" "a = 1\n", false, true,
       "the TOML 1.0 grammar has no byte-order mark; toml++ skips one (the file reader removes a mark before "
       "the text reaches the validator)"},
      {"header for a table that dotted keys gave sub-tables", "[a.b.c]\n[a]\nb.d.e = 1\n[a.b]\n", false, true,
       "TOML 1.0: a table defined by dotted keys is not defined again by a header; toml++ still counts a.b as "
       "made implicitly by [a.b.c]"},
  };
  return kDifferences;
}

/// Explains a difference that ours-accepts-toml++-rejects by a limit of toml++.
inline bool IsTomlPlusPlusLimit(const std::string& description) {
  return description.find("exceeds length limit") != std::string::npos ||
         description.find("numeric value too long") != std::string::npos ||
         description.find("fractional component exceeds maximum precision") != std::string::npos;
}

/// The header on the line of `d` names exactly the key that `d` reports as
/// redefined, and the earlier definition is a dotted key/value: the case
/// where toml++ keeps the table as implicit.
inline bool IsHeaderOverDottedSubTables(std::string_view text, const Diagnostic& d) {
  const std::string_view lead = "The key `";
  if (d.message.compare(0, lead.size(), lead) != 0) return false;
  size_t end = d.message.find('`', lead.size());
  std::string path = d.message.substr(lead.size(), end - lead.size());
  size_t with = d.message.find(" with `");
  if (with == std::string::npos || d.message[with + 7] == '[') return false;
  size_t at = OffsetOfPosition(text, static_cast<size_t>(d.line), static_cast<size_t>(d.column));
  return text.substr(at, path.size() + 2) == "[" + path + "]";
}

/// Empty when both readers agree on `text` or an intended difference explains
/// why they do not; otherwise what is unexplained. Differences that a small
/// rewrite removes (TOML 1.1 syntax, a leap second, a huge float, a
/// byte-order mark) are rewritten at toml++'s error and the text is compared
/// again, so that they cannot hide another difference.
inline std::string UnexplainedDifference(std::string text) {
  for (int round = 0; round < 200; ++round) {
    TomlVerdict ours = OurVerdict(text);
    TomlVerdict peer = TomlPlusPlusVerdict(text);
    if (ours.accepted == peer.accepted) return "";
    if (!ours.accepted) {
      if (ours.nesting_limit) return "";
      if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
        continue;
      }
      for (const Diagnostic& d : ours.diagnostics) {
        if (IsHeaderOverDottedSubTables(text, d)) return "";
      }
      return "only toml++ accepts; ours: " + (ours.diagnostics.empty() ? "" : ours.diagnostics[0].ToString());
    }
    const std::string& why = peer.description;
    const size_t at = peer.offset;
    if (IsTomlPlusPlusLimit(why)) return "";
    if (why.find("'\\e'") != std::string::npos || why.find("'\\x'") != std::string::npos) {
      std::string rewritten;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'e') {
          rewritten += "\\t";
          ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
          rewritten += "\\u00";
          ++i;
        } else {
          rewritten += text[i];
        }
      }
      text = rewritten;
      continue;
    }
    if (why.find("saw 60") != std::string::npos && at >= 2 && text.compare(at - 2, 2, "60") == 0) {
      text.replace(at - 2, 2, "59");
      continue;
    }
    if (why.find("could not be interpreted as a value") != std::string::npos) {
      size_t begin = at;
      while (begin > 0 && std::string_view("0123456789eE+-._").find(text[begin - 1]) != std::string_view::npos) {
        --begin;
      }
      if (begin < at) {
        text.replace(begin, at - begin, "1.0");
        continue;
      }
    }
    if (why.find("(dangling comma)") != std::string::npos) {
      size_t comma = text.rfind(',', at);
      if (comma != std::string::npos) {
        text[comma] = ' ';
        continue;
      }
    }
    if (why.find("closing '}', saw '") != std::string::npos && at < text.size()) {
      if (text[at] == '\n' || text[at] == '\r') {
        text[at] = ' ';
        continue;
      }
      if (text[at] == '#') {
        for (size_t i = at; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i) text[i] = ' ';
        continue;
      }
    }
    return "only ours accepts; toml++: " + why;
  }
  return "too many rewrites";
}

}  // namespace tessaline::testing

#endif  // TESSALINE_HAVE_TOMLPLUSPLUS

/*
 * Compares rendered log entries with exact expected strings, so a changed space, newline or escape
 * sequence fails a test. Most cases pass a fixed clock time, level, template and values straight
 * to RenderEntry, with null for the failure or the colours where these play no part. The colour
 * cases first load a terminal description, then build the expected bytes from small helpers
 * instead of asking the renderer. The last test goes through the process-wide logger, where
 * installing, writing and closing must happen in that order.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace tessaline {
namespace {

// Only the time of day is set; the date fields stay zero, so the result suits clock formatting but
// isn't a valid calendar date.
std::tm At(int h, int m, int s) {
  std::tm t{};
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

struct PlainCase {
  LogLevel level;
  const char* tmpl;
  std::vector<LogValue> values;
  const char* expected;
};

// The last row pins three template rules: the format suffix in {Code:D3} is dropped, so 7 prints
// as 7 and not 007; doubled braces collapse to single ones; and braces around text with spaces
// stay as written.
TEST(RenderEntry, PlainTable) {
  const PlainCase kCases[] = {
      {LogLevel::kError, "Setup failed.", {}, "[14:05:05 ERR] Setup failed.\n"},
      {LogLevel::kInformation, "Tessaline setup completed.", {}, "[14:05:05 INF] Tessaline setup completed.\n"},
      {LogLevel::kError, "Tessaline key validation failed with HTTP {StatusCode}.", {std::int64_t{401}},
       "[14:05:05 ERR] Tessaline key validation failed with HTTP 401.\n"},
      {LogLevel::kWarning, "{A}|{B}|{C}|{D}|{E}", {std::string("text"), true, false, nullptr, 2.5},
       "[14:05:05 WRN] text|True|False|null|2.5\n"},
      {LogLevel::kFatal, "{Big} {Negative}", {std::int64_t{1234567}, std::int64_t{-3}},
       "[14:05:05 FTL] 1234567 -3\n"},
      // A placeholder without a value keeps its braces; text values are not quoted.
      {LogLevel::kVerbose, "{Given} and {Missing}", {std::string("\"q\"")}, "[14:05:05 VRB] \"q\" and {Missing}\n"},
      {LogLevel::kDebug, "{Code:D3} {{literal}} {not a name}", {std::int64_t{7}},
       "[14:05:05 DBG] 7 {literal} {not a name}\n"},
  };
  for (const PlainCase& c : kCases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(RenderEntry(At(14, 5, 5), c.level, c.tmpl, c.values, nullptr, nullptr), c.expected);
  }
}

TEST(RenderEntry, TimeIsTwoDigitsEach) {
  EXPECT_EQ(RenderEntry(At(0, 0, 9), LogLevel::kInformation, "x", {}, nullptr, nullptr), "[00:00:09 INF] x\n");
  EXPECT_EQ(RenderEntry(At(23, 59, 59), LogLevel::kInformation, "x", {}, nullptr, nullptr), "[23:59:59 INF] x\n");
}

// The inner error is indented and closed by an end marker, while a newline inside a message passes
// through unchanged.
TEST(RenderEntry, FailureDescriptionFollowsTheMessage) {
  auto inner = std::make_shared<Error>(ErrorKind::kTimeout, "The operation was canceled.");
  Error outer(ErrorKind::kTaskCanceled, "The request was canceled.\nSecond line", inner);
  EXPECT_EQ(RenderEntry(At(1, 2, 3), LogLevel::kError, "Setup failed.", {}, &outer, nullptr),
            "[01:02:03 ERR] Setup failed.\n"
            "TaskCanceledError: The request was canceled.\n"
            "Second line\n"
            " ---> TimeoutError: The operation was canceled.\n"
            "   --- End of inner error ---\n");
  // An exception outside the Error hierarchy has no kind to print, so it gets the general label
  // "Exception".
  std::runtime_error foreign("boom");
  EXPECT_EQ(RenderEntry(At(1, 2, 3), LogLevel::kError, "Setup failed.", {}, &foreign, nullptr),
            "[01:02:03 ERR] Setup failed.\nException: boom\n");
}

// The sequences the xterm-256color description gives: op, setaf and setab.
std::string Fg(int n) { return n < 8 ? "\x1b[3" + std::to_string(n) + "m" : "\x1b[9" + std::to_string(n - 8) + "m"; }
// Colours 0 to 7 map to codes 40 to 47 and 8 to 15 to 100 to 107: 9 gives 10 followed by 9 - 8 =
// 1, hence 101.
std::string Bg(int n) { return n < 8 ? "\x1b[4" + std::to_string(n) + "m" : "\x1b[10" + std::to_string(n - 8) + "m"; }
const std::string kOp = "\x1b[39;49m";
// A negative bg means no background sequence, since 0 is itself a colour. Paint("ERR", 15, 9)
// yields the reset, code 97, code 101, the text and the reset again.
std::string Paint(const std::string& text, int fg, int bg = -1) {
  return kOp + Fg(fg) + (bg >= 0 ? Bg(bg) : "") + text + kOp;
}

TEST(RenderEntry, ColoursFromTerminfo) {
  std::optional<TerminalColours> colours = LoadTerminalColours("xterm-256color");
  ASSERT_TRUE(colours.has_value());
  EXPECT_EQ(colours->reset, kOp);
  Error failure(ErrorKind::kIo, "disk");
  auto inner = std::make_shared<Error>(ErrorKind::kIo, "inner");
  Error nested(ErrorKind::kIo, "outer", inner);
  std::vector<LogValue> values = {std::int64_t{401}, std::string("k"), true};
  std::string entry = RenderEntry(At(9, 8, 7), LogLevel::kError, "HTTP {Code} {Name} {Flag} {Missing}.", values,
                                  &nested, &*colours);
  // Each piece is painted separately and newlines stay outside the colours. Values are coloured by
  // type: 13 for the number, 14 for text, 12 for the boolean, and 11 for a placeholder left
  // without a value.
  std::string expected = Paint("[", 8) + Paint("09:08:07", 7) + Paint(" ", 8) + Paint("ERR", 15, 9) +
                         Paint("] ", 8) + Paint("HTTP ", 15) + Paint("401", 13) + Paint(" ", 15) +
                         Paint("k", 14) + Paint(" ", 15) + Paint("True", 12) + Paint(" ", 15) +
                         Paint("{Missing}", 11) + Paint(".", 15) + "\n" + Paint("IOError: outer", 15) + "\n" +
                         Paint(" ---> IOError: inner", 15) + "\n" + Paint("   --- End of inner error ---", 7) + "\n";
  EXPECT_EQ(entry, expected);
  std::string info = RenderEntry(At(9, 8, 7), LogLevel::kInformation, "ok", {}, nullptr, &*colours);
  EXPECT_EQ(info, Paint("[", 8) + Paint("09:08:07", 7) + Paint(" ", 8) + Paint("INF", 15) + Paint("] ", 8) +
                      Paint("ok", 15) + "\n");
}

TEST(LoadTerminalColours, EightColourTerminalReducesNumbers) {
  std::optional<TerminalColours> colours = LoadTerminalColours("xterm");
  ASSERT_TRUE(colours.has_value());
  EXPECT_EQ(colours->foreground[15], "\x1b[37m");  // 15 mod 8 = 7
  EXPECT_EQ(colours->background[9], "\x1b[41m");   // 9 mod 8 = 1
  EXPECT_EQ(colours->foreground[3], "\x1b[33m");
}

TEST(LoadTerminalColours, MissingPiecesAreNotWritten) {
  // "dumb" has no colours at all, an unknown name has no description.
  std::optional<TerminalColours> dumb = LoadTerminalColours("dumb");
  ASSERT_TRUE(dumb.has_value());
  // Colours are passed here, yet the entry equals the plain form because absent sequences add
  // nothing.
  EXPECT_EQ(RenderEntry(At(1, 1, 1), LogLevel::kError, "x", {}, nullptr, &*dumb), "[01:01:01 ERR] x\n");
  EXPECT_FALSE(LoadTerminalColours("no-such-terminal-type").has_value());
  EXPECT_FALSE(LoadTerminalColours(nullptr).has_value());
}

// One false flag is enough to refuse colour, even when no_color is null.
TEST(ColourWanted, Table) {
  struct Case {
    bool out, err;
    const char* no_color;
    bool wanted;
  } const kCases[] = {
      {true, true, nullptr, true},   {false, true, nullptr, false}, {true, false, nullptr, false},
      {true, true, "", false},       {true, true, "1", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(ColourWanted(c.out, c.err, c.no_color), c.wanted);
}

// Renders inside Write because the template and values arrive as non-owning views; the stored
// strings stay valid after the call. The fixed midnight time keeps them predictable.
class CapturingLogger : public Logger {
 public:
  void Write(LogLevel level, std::string_view tmpl, std::span<const LogValue> values,
             const std::exception* failure) override {
    entries.push_back(RenderEntry(At(0, 0, 0), level, tmpl, values, failure, nullptr));
  }
  std::vector<std::string> entries;
};

TEST(GlobalLogger, ClosingDropsLaterEntries) {
  // This shared pointer keeps the entries readable after CloseLog.
  auto capture = std::make_shared<CapturingLogger>();
  SetGlobalLogger(capture);
  LogInformation("before");
  LogError("code {StatusCode}", {std::int64_t{500}});
  CloseLog();
  LogError("after");
  // Must stop the test on a mismatch, as the lines below index both entries.
  ASSERT_EQ(capture->entries.size(), 2u);
  EXPECT_EQ(capture->entries[0], "[00:00:00 INF] before\n");
  EXPECT_EQ(capture->entries[1], "[00:00:00 ERR] code 500\n");
}

}  // namespace
}  // namespace tessaline

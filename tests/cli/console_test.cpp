/*
 * Checks how the console chooses an encoding from the locale variables, encodes UTF-8 text for it,
 * splits input into lines and filters log entries by level. The encoding tests are tables that
 * touch no descriptor. The others join a real Console to one end of a Pipe, with -1 for the
 * direction they do not use, and work the other end themselves.
 */
#include "base/console.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <unistd.h>

#include "base/log.h"

namespace tessaline {
namespace {

TEST(ChooseConsoleEncoding, FirstSetLocaleVariableDecides) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    ConsoleEncoding expected;
  } kCases[] = {
      {{}, ConsoleEncoding::kUtf8},
      {{{"LANG", "C"}}, ConsoleEncoding::kUtf8},
      {{{"LANG", "en_US.ISO-8859-1"}}, ConsoleEncoding::kLatin1},
      {{{"LANG", "de_DE.iso-8859-1@euro"}}, ConsoleEncoding::kLatin1},
      {{{"LANG", "C.us-ascii"}}, ConsoleEncoding::kAscii},
      {{{"LANG", "x.UTF-16"}}, ConsoleEncoding::kUtf16},
      {{{"LANG", "x.utf-32"}}, ConsoleEncoding::kUtf32},
      {{{"LANG", "x.KOI8-R"}}, ConsoleEncoding::kUtf8},  // unknown: UTF-8
      {{{"LC_ALL", "x.ASCII"}, {"LANG", "x.UTF-16"}}, ConsoleEncoding::kAscii},
      {{{"LC_ALL", "  "}, {"LC_MESSAGES", "x.latin1"}, {"LANG", "x.UTF-16"}}, ConsoleEncoding::kLatin1},
      {{{"LC_ALL", ""}, {"LANG", "x.utf8"}}, ConsoleEncoding::kUtf8},
      {{{"LC_ALL", "C"}, {"LANG", "x.UTF-16"}}, ConsoleEncoding::kUtf8},  // LC_ALL set, names none
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    // An absent variable gives nullptr and one set to nothing gives an empty string, as getenv
    // does. In the table a blank LC_ALL is passed over, while LC_ALL=C decides although it names
    // no encoding.
    auto get = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(ChooseConsoleEncoding(get), c.expected);
  }
}

TEST(EncodeForConsole, Table) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e-acute, U+1F600
  EXPECT_EQ(EncodeForConsole(text, ConsoleEncoding::kUtf8), text);
  EXPECT_EQ(EncodeForConsole(text, ConsoleEncoding::kAscii), "a??");
  EXPECT_EQ(EncodeForConsole(text, ConsoleEncoding::kLatin1), "a\xE9?");
  // Little-endian, with no byte-order mark. U+1F600 less 0x10000 is 0xF600, which gives the
  // surrogates D83D and DE00, stored as 3D D8 00 DE. The length is passed because the literal
  // holds NULs.
  EXPECT_EQ(EncodeForConsole(text, ConsoleEncoding::kUtf16), std::string("a\0\xE9\0\x3D\xD8\x00\xDE", 8));
  EXPECT_EQ(EncodeForConsole(text, ConsoleEncoding::kUtf32),
            std::string("a\0\0\0\xE9\0\0\0\x00\xF6\x01\0", 12));
}

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseWrite() {
    ::close(fds_[1]);
    // Keeps the destructor from closing the same number twice.
    fds_[1] = -1;
  }
  std::string Drain() {
    // read() reports the end only once no write end is open, so without this the loop would block
    // after the last byte.
    CloseWrite();
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  int fds_[2];
};

TEST(Console, ReadLineTakesOneLineAndLeavesTheRest) {
  Pipe input;
  // The three endings in turn: CR LF, a bare LF, and the end of input, which still yields the
  // unfinished line before nullopt.
  std::string typed = "first\r\nsecond\nlast";
  ASSERT_EQ(::write(input.write_end(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  input.CloseWrite();
  Console console(-1, input.read_end(), ConsoleEncoding::kUtf8);
  EXPECT_EQ(console.ReadLine(), "first");
  EXPECT_EQ(console.ReadLine(), "second");
  EXPECT_EQ(console.ReadLine(), "last");
  EXPECT_EQ(console.ReadLine(), std::nullopt);
}

TEST(ConsoleLogger, WritesInformationAndAboveOnly) {
  Pipe output;
  Console console(output.write_end(), -1, ConsoleEncoding::kUtf8);
  ConsoleLogger logger(console, std::nullopt);
  logger.Write(LogLevel::kVerbose, "verbose", {}, nullptr);
  logger.Write(LogLevel::kDebug, "debug", {}, nullptr);
  logger.Write(LogLevel::kInformation, "info", {}, nullptr);
  logger.Write(LogLevel::kError, "error", {}, nullptr);
  std::string out = output.Drain();
  EXPECT_EQ(out.find("verbose"), std::string::npos);
  EXPECT_EQ(out.find("debug"), std::string::npos);
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[\d\d:\d\d:\d\d INF\] info\n\[\d\d:\d\d:\d\d ERR\] error\n)")))
      << out;
}

}  // namespace
}  // namespace tessaline

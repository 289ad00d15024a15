/*
 * Checks the questions the setup asks: parsing a typed number, choosing a model from a list, and
 * reading a key without showing it. The model tests run on a PipeConsole, whose input is complete
 * before the prompt starts. The key tests need a terminal, so Pty opens a pseudo-terminal and runs
 * ReadMasked on a second thread while the test thread types on the master side. Several of them
 * also compare the terminal settings or signal dispositions from before, during and after the
 * entry.
 */
#include "cli/dialogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "base/console.h"
#include "base/error.h"

namespace tessaline {
namespace {

// The bounds are those of int32_t: 2147483647 parses and 2147483648 gives nullopt instead of
// wrapping. A sign must touch its digits, so "- 2" is refused, and so is a sign alone.
TEST(ParseInt32, Table) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } kCases[] = {
      {"2", 2},           {" 2 ", 2},         {"+2", 2},          {"02", 2},
      {"\t\v\f\r 7\n", 7}, {"-1", -1},         {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},              {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"", std::nullopt},  {"  ", std::nullopt},
      {"2.0", std::nullopt}, {"1e1", std::nullopt}, {"two", std::nullopt}, {"- 2", std::nullopt},
      {"+-2", std::nullopt}, {"1,000", std::nullopt}, {"+", std::nullopt},
      {"\xC2\xA0" "2", std::nullopt},  // only ASCII white space is allowed around the number
      {"\xD9\xA2", std::nullopt},      // an Arabic-Indic digit is no digit here
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt32(c.text), c.value);
  }
}

// A console whose input is a pipe holding `input` and whose output is captured.
class PipeConsole {
 public:
  explicit PipeConsole(const std::string& input) {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    // Nobody reads yet, so the text has to fit into the pipe's buffer. The write end is closed
    // straight after it, so the console meets the end of input behind the last byte instead of
    // waiting for more.
    EXPECT_EQ(::write(in_[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in_[1]);
    ::fcntl(out_[0], F_SETFL, O_NONBLOCK);
    console_ = std::make_unique<Console>(out_[1], in_[0], ConsoleEncoding::kUtf8);
  }
  ~PipeConsole() {
    for (int fd : {in_[0], out_[0], out_[1]}) ::close(fd);
  }
  Console& console() { return *console_; }
  // Takes out what has been written so far; a second call gives only newer output. The write end
  // stays open for the console, so the loop ends when the non-blocking read fails on an empty
  // pipe, not at an end of file.
  std::string Output() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  int in_[2], out_[2];
  std::unique_ptr<Console> console_;
};

TessalineModel Model(std::optional<std::string> id, std::optional<std::string> name) {
  TessalineModel m;
  m.Id = std::move(id);
  m.DisplayName = std::move(name);
  return m;
}

TEST(PromptForModel, ListsTheModelsAndAsks) {
  // Each mix of name and id. Only an absent name is replaced by the id, as for beta-2; an empty
  // one is printed empty, which leaves two spaces before "(gamma)".
  ModelList models = {Model("alpha-1", "Alpha One"), Model("beta-2", std::nullopt), Model("gamma", ""),
                      Model(std::nullopt, std::nullopt)};
  PipeConsole io("3\n");
  EXPECT_EQ(PromptForModel(io.console(), models).Id, "gamma");
  EXPECT_EQ(io.Output(),
            "Available Tessaline models:\n"
            "  1. Alpha One (alpha-1)\n"
            "  2. beta-2 (beta-2)\n"
            "  3.  (gamma)\n"
            "  4.  ()\n"
            "Codex default model [1]: ");
}

TEST(PromptForModel, AnswersTable) {
  // With three models the valid answers are 1 to 3. Anything else, be it 0, 4, text, an empty line
  // or the end of input, falls back to the first model without asking again. A last line with no
  // line end still counts.
  ModelList models = {Model("one", std::nullopt), Model("two", std::nullopt), Model("three", std::nullopt)};
  const struct {
    const char* input;  // nullptr: end of input at once
    const char* chosen;
  } kCases[] = {
      {"2\n", "two"},   {" 2 \n", "two"}, {"+2\n", "two"},  {"02\n", "two"},  {"3\n", "three"},
      {"\n", "one"},    {"0\n", "one"},   {"-1\n", "one"},  {"4\n", "one"},   {"2.0\n", "one"},
      {"1e1\n", "one"}, {"two\n", "one"}, {"- 2\n", "one"}, {"2147483648\n", "one"},
      {"2", "two"},     {"", "one"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    PipeConsole io(c.input);
    EXPECT_EQ(PromptForModel(io.console(), models).Id, c.chosen);
  }
}

TEST(PromptForModel, AbsentEntryFailsBeforeAsking) {
  // The absent entry is second, so its zero-based path is $.data[1]. The answer 1 would pick a
  // good model, yet the whole list has to be checked before the question is printed.
  ModelList models = {Model("one", std::nullopt), std::nullopt};
  PipeConsole io("1\n");
  try {
    PromptForModel(io.console(), models);
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kInvalidOperation);
    EXPECT_NE(e.message().find("$.data[1]"), std::string::npos) << e.message();
  }
  EXPECT_EQ(io.Output().find("Codex default model"), std::string::npos);
}

// A pseudo-terminal whose slave side is the console input. Echo is off from
// the start, so keys written before the read are not echoed back either.
class Pty {
 public:
  Pty() {
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    struct termios t;
    ::tcgetattr(slave_, &t);
    t.c_lflag &= ~(ECHO);
    ::tcsetattr(slave_, TCSANOW, &t);
    console_ = std::make_unique<Console>(-1, slave_, ConsoleEncoding::kUtf8);
  }
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  void Type(const std::string& keys) {
    EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Runs ReadMasked and types `keys` in one burst, as a paste, once it waits
  // for the first key: in canonical mode the line discipline would edit them.
  // `while_waiting` runs just before the keys are typed.
  std::string ReadTyped(const std::string& keys, bool hang_up = false,
                        const std::function<void()>& while_waiting = nullptr) {
    // Ends the wait below if ReadMasked returns or throws without ever leaving canonical mode.
    // Without it the test would spin for ever.
    std::atomic<bool> done = false;
    std::string text;
    std::exception_ptr failure;
    std::thread reader([&] {
      try {
        text = ReadMasked(*console_);
      } catch (...) {
        // An exception that left the thread function would end the process, so it is carried over
        // and thrown again on the test's thread.
        failure = std::current_exception();
      }
      done = true;
    });
    for (struct termios t; !done; std::this_thread::yield()) {
      ::tcgetattr(slave_, &t);
      if ((t.c_lflag & ICANON) == 0) break;
    }
    if (while_waiting) while_waiting();
    Type(keys);
    if (hang_up) {
      ::close(master_);
      // Tells the destructor that the master side is already closed.
      master_ = -1;
    }
    // The join has to come before the rethrow, because destroying a thread that is still joinable
    // ends the process. It also makes text and failure safe to read here without a lock.
    reader.join();
    if (failure) std::rethrow_exception(failure);
    return text;
  }
  Console& console() { return *console_; }
  int slave() const { return slave_; }

 private:
  int master_ = -1, slave_ = -1;
  std::unique_ptr<Console> console_;
};

TEST(ReadMasked, KeysTable) {
  // In the first row DEL removes the b, so "ab", DEL, "c" gives "ac". Some literals are split
  // because a hex escape takes every hex digit that follows: "\x7fc" would be a single escape.
  const struct {
    std::string keys;
    std::string text;
  } kCases[] = {
      {"ab\x7f" "c\r", "ac"},
      {"\r", ""},
      {"\x7f\x7f" "x\n", "x"},                         // Backspace on an empty text does nothing
      {"\x08" "ab\x08\n", "a"},                        // U+0008 is Backspace too
      {"a\tb\x04" "c\r", "abc"},                       // Tab and Ctrl+D are dropped
      {"k\x1b[Ae\x1b[1;5Cy\x1bOH\x1b[15~\r", "key"},  // arrows, Home, F5 ignored whole
      {"  sk 1  \r", "  sk 1  "},                      // spaces stay
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xF0\x9F\x98\x80\x7f\r", "a"},                // one Backspace removes the whole character
      {"a\xC2\x85" "b\r", "ab"},                       // C1 control U+0085 dropped
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    Pty pty;
    EXPECT_EQ(pty.ReadTyped(c.keys), c.text);
  }
}

TEST(ReadMasked, LeavesWhatFollowsTheLineEndAndRestoresTheTerminal) {
  Pty pty;
  struct termios before;
  ::tcgetattr(pty.slave(), &before);
  // The entry has to stop reading at the first CR. Had it taken the whole burst, the "2" would be
  // lost to the ReadLine call at the end.
  EXPECT_EQ(pty.ReadTyped("sk-1\r2\r"), "sk-1");
  struct termios after;
  ::tcgetattr(pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(pty.console().ReadLine(), "2");
}

TEST(ReadMasked, TerminalEraseCharacterIsBackspace) {
  Pty pty;
  struct termios t;
  ::tcgetattr(pty.slave(), &t);
  // 'X' is 0x58, and its low five bits are 0x18, the byte typed below.
  t.c_cc[VERASE] = 'X' & 0x1F;  // Ctrl+X as the erase key
  ::tcsetattr(pty.slave(), TCSANOW, &t);
  EXPECT_EQ(pty.ReadTyped("abc\x18\r"), "ab");
}

TEST(ReadMasked, DisabledEraseCharacterLeavesNulAControlCharacter) {
  Pty pty;
  struct termios t;
  ::tcgetattr(pty.slave(), &t);
  // On Linux this value is 0, the same as a NUL byte, so a plain comparison with the erase
  // character would take a typed NUL for Backspace. In the keys below the NUL is dropped, DEL
  // removes c, U+0008 removes b, and d follows, which gives "ad".
  t.c_cc[VERASE] = _POSIX_VDISABLE;  // stty erase undef
  ::tcsetattr(pty.slave(), TCSANOW, &t);
  // NUL is dropped; U+007F and U+0008 still remove a character.
  EXPECT_EQ(pty.ReadTyped(std::string("ab\0c\x7f\x08" "d\r", 8)), "ad");
}

TEST(ReadMasked, SignalDispositionsDuringTheEntryAndAfter) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before_hup, before_quit;
  // Dispositions belong to the whole process, so the old one is saved here and put back at the end
  // for the tests that follow.
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before_hup), 0);  // as under nohup
  ::sigaction(SIGQUIT, nullptr, &before_quit);
  auto handler = [](int s) {
    struct sigaction now;
    ::sigaction(s, nullptr, &now);
    return now.sa_handler;
  };
  Pty pty;
  // The callback runs on the test's thread while the reader waits for its first key. It sees the
  // handlers the entry has installed because threads share dispositions.
  EXPECT_EQ(pty.ReadTyped("k\r", false,
                          [&] {
                            EXPECT_EQ(handler(SIGHUP), SIG_IGN);  // still ignored: it ends nothing
                            for (int s : {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) {
                              SCOPED_TRACE(s);
                              EXPECT_NE(handler(s), SIG_DFL);
                            }
                          }),
            "k");
  EXPECT_EQ(handler(SIGHUP), SIG_IGN);
  EXPECT_EQ(handler(SIGQUIT), before_quit.sa_handler);
  for (int s : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT}) EXPECT_EQ(handler(s), SIG_DFL);
  ::sigaction(SIGHUP, &before_hup, nullptr);
}

TEST(ReadMasked, HangUpEndsTheEntryWithAFailure) {
  Pty pty;
  try {
    // There is no line end in the keys, so only the closed master side can end this read.
    pty.ReadTyped("partial", /*hang_up=*/true);
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "The terminal closed while the API key was being read.");
  }
}

TEST(ReadMasked, RefusesInputThatIsNoTerminal) {
  PipeConsole io("typed\n");
  try {
    ReadMasked(io.console());
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kInvalidOperation);
    EXPECT_EQ(e.message(),
              "Cannot read keys when the application has no console or when console input has been "
              "redirected; read characters instead.");
  }
}

}  // namespace
}  // namespace tessaline

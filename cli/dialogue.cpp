#include "cli/dialogue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "base/console.h"
#include "base/error.h"
#include "base/unicode.h"
#include "cli/messages.h"

namespace tessaline {

namespace {

// What the signal handlers need while an entry is active: the settings to put
// back and the entry's own mode. Written only while those signals are blocked.
struct termios g_saved_terminal;
struct termios g_entry_terminal;
volatile sig_atomic_t g_entry_fd = -1;

// The ones that end the program, the ones that stop it, and the continue.
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// A background process must not take the terminal from the shell that owns it.
void ApplyEntryModeIfForeground() {
  const int fd = g_entry_fd;
  if (fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp()) ::tcsetattr(fd, TCSANOW, &g_entry_terminal);
}

// Only async-signal-safe calls from here to the end of the handlers.
void UnblockAndRaise(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
}

extern "C" void OnSignalDuringEntry(int signal_number, siginfo_t*, void*);

struct sigaction EntryAction() {
  struct sigaction action {};
  action.sa_sigaction = OnSignalDuringEntry;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  // Blocked in the handler, so that its own tcsetattr from the background
  // does not raise SIGTTOU, and no second handler interleaves with it.
  sigemptyset(&action.sa_mask);
  for (int s : kHandledSignals) sigaddset(&action.sa_mask, s);
  return action;
}

extern "C" void OnSignalDuringEntry(int signal_number, siginfo_t*, void*) {
  const int saved_errno = errno;
  if (signal_number == SIGCONT) {
    // Also after a SIGSTOP, which no handler sees, the shell may have reset the terminal.
    ApplyEntryModeIfForeground();
    errno = saved_errno;
    return;
  }
  if (g_entry_fd >= 0) ::tcsetattr(g_entry_fd, TCSANOW, &g_saved_terminal);
  UnblockAndRaise(signal_number);
  // Only a stop signal comes back here, once the process has been continued.
  struct sigaction action = EntryAction();
  ::sigaction(signal_number, &action, nullptr);
  ApplyEntryModeIfForeground();
  errno = saved_errno;
}

[[noreturn]] void HungUp() {
  throw Error(ErrorKind::kIo, std::string(messages::kTerminalClosed));
}

// Blocks the handled signals for as long as the object lives.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kHandledSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Non-canonical mode without echo for the whole entry. Signals still work
// (ISIG stays on): those that end the program put the settings back first,
// those that stop it put them back while it is stopped and take the entry's
// mode again when it continues.
class KeyMode {
 public:
  explicit KeyMode(int fd) : fd_(fd) {
    {
      SignalsBlocked blocked;
      // The input was a terminal when the entry began: it can only have gone away.
      if (::tcgetattr(fd, &saved_) != 0) HungUp();
      struct termios entry = saved_;
      entry.c_lflag &= ~(ICANON | ECHO | ECHONL);
      entry.c_cc[VMIN] = 1;
      entry.c_cc[VTIME] = 0;
      g_saved_terminal = saved_;
      g_entry_terminal = entry;
      g_entry_fd = fd;
      struct sigaction action = EntryAction();
      for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
        ::sigaction(kHandledSignals[i], nullptr, &previous_[i]);
        // An ignored signal neither ends nor stops the program (nohup, a job started with &).
        const bool ignored = (previous_[i].sa_flags & SA_SIGINFO) == 0 && previous_[i].sa_handler == SIG_IGN;
        if (!ignored) ::sigaction(kHandledSignals[i], &action, nullptr);
      }
    }
    // Unblocked, so that a background run stops here on SIGTTOU as it should.
    ::tcsetattr(fd, TCSANOW, &g_entry_terminal);
  }
  ~KeyMode() {
    // Blocked, so that no handler can put the entry's mode back after this.
    SignalsBlocked blocked;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    g_entry_fd = -1;
    for (size_t i = 0; i < std::size(kHandledSignals); ++i) ::sigaction(kHandledSignals[i], &previous_[i], nullptr);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;

  /// The terminal's erase character; none when it is disabled.
  std::optional<unsigned char> erase() const {
    if (saved_.c_cc[VERASE] == _POSIX_VDISABLE) return std::nullopt;
    return saved_.c_cc[VERASE];
  }

 private:
  int fd_;
  struct termios saved_;
  struct sigaction previous_[std::size(kHandledSignals)];
};

// One byte of input; none when the terminal has hung up.
std::optional<unsigned char> ReadByte(int fd) {
  for (;;) {
    unsigned char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

// Whether more input follows at once: the rest of an escape sequence arrives
// with its first byte, a lone Escape key does not.
bool InputFollows(int fd) {
  // poll is never restarted after a handler: a stop and continue must not
  // turn the rest of a sequence into typed characters.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p = {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    return ready == 1 && (p.revents & POLLIN) != 0;
  }
}

enum class KeyKind { kEnter, kBackspace, kCharacter, kIgnored };

struct Key {
  KeyKind kind;
  char32_t character = 0;
};

// Consumes an escape sequence after its ESC: CSI ("[" ... final byte), SS3
// ("O" and one byte), or ESC with one other key (Alt combinations).
void SkipEscapeSequence(int fd) {
  if (!InputFollows(fd)) return;  // the Escape key itself
  std::optional<unsigned char> next = ReadByte(fd);
  if (!next) HungUp();
  if (*next == '[') {
    for (;;) {
      std::optional<unsigned char> c = ReadByte(fd);
      if (!c) HungUp();
      if (*c >= 0x40 && *c <= 0x7E) return;
    }
  }
  if (*next == 'O') {
    if (!ReadByte(fd)) HungUp();
  }
}

Key ReadKey(int fd, const KeyMode& mode) {
  std::optional<unsigned char> first = ReadByte(fd);
  if (!first) HungUp();
  unsigned char b = *first;
  if (b == '\r' || b == '\n') return {KeyKind::kEnter};
  if (b == mode.erase() || b == 0x08 || b == 0x7F) return {KeyKind::kBackspace};
  if (b == 0x1B) {
    SkipEscapeSequence(fd);
    return {KeyKind::kIgnored};
  }
  if (b < 0x80) return {KeyKind::kCharacter, b};
  // A UTF-8 sequence: as many bytes as its lead byte announces.
  std::string bytes(1, static_cast<char>(b));
  int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  while (static_cast<int>(bytes.size()) < length) {
    std::optional<unsigned char> c = ReadByte(fd);
    if (!c) HungUp();
    bytes += static_cast<char>(*c);
    if ((*c & 0xC0) != 0x80) break;
  }
  size_t pos = 0;
  return {KeyKind::kCharacter, DecodeUtf8(bytes, pos)};
}

bool IsControl(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

void RemoveLastCharacter(std::string& text) {
  size_t end = text.size();
  while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
  text.resize(end > 0 ? end - 1 : 0);
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string ReadMasked(Console& console) {
  const int fd = console.input_fd();
  if (!::isatty(fd)) {
    throw Error(ErrorKind::kInvalidOperation,
                std::string(messages::kNoConsole));
  }
  // Once for the whole entry: a key typed between two reads must not be echoed.
  KeyMode mode(fd);
  std::string text;
  for (;;) {
    Key key = ReadKey(fd, mode);
    switch (key.kind) {
      case KeyKind::kEnter:
        return text;
      case KeyKind::kBackspace:
        if (!text.empty()) RemoveLastCharacter(text);
        break;
      case KeyKind::kCharacter:
        if (!IsControl(key.character)) AppendUtf8(text, key.character);
        break;
      case KeyKind::kIgnored:
        break;
    }
  }
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(value);
}

const TessalineModel& PromptForModel(Console& console, const ModelList& models) {
  console.WriteLine(messages::kModelListHeader);
  for (size_t i = 0; i < models.size(); ++i) {
    const TessalineModel& model = RequireModel(models, i);
    console.WriteLine("  " + std::to_string(i + 1) + ". " + DisplayNameOf(model).value_or("") + " (" +
                      model.Id.value_or("") + ")");
  }
  console.Write(messages::kModelPrompt);
  std::optional<std::string> answer = console.ReadLine();
  std::optional<int32_t> choice = answer ? ParseInt32(*answer) : std::nullopt;
  if (choice && *choice >= 1 && static_cast<size_t>(*choice) <= models.size()) {
    return RequireModel(models, static_cast<size_t>(*choice - 1));
  }
  return RequireModel(models, 0);
}

}  // namespace tessaline

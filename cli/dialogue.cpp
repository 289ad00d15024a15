#include "cli/dialogue.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "base/console.h"
#include "base/error.h"
#include "base/unicode.h"
#include "cli/messages.h"

namespace tessaline {

namespace {

// The settings to put back if a signal ends the program while a key is awaited.
struct termios g_saved_terminal;
volatile sig_atomic_t g_saved_fd = -1;
constexpr int kRestoredSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RestoreTerminalAndDie(int signal_number) {
  if (g_saved_fd >= 0) ::tcsetattr(g_saved_fd, TCSANOW, &g_saved_terminal);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

[[noreturn]] void HungUp() {
  throw Error(ErrorKind::kIo, std::string(messages::kTerminalClosed));
}

// Non-canonical mode without echo for as long as the object lives. Signals
// still work (ISIG stays on), and their handlers put the settings back first.
class KeyMode {
 public:
  explicit KeyMode(int fd) : fd_(fd) {
    // The input was a terminal when the entry began: it can only have gone away.
    if (::tcgetattr(fd, &saved_) != 0) HungUp();
    g_saved_terminal = saved_;
    g_saved_fd = fd;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kRestoredSignals); ++i) {
      ::sigaction(kRestoredSignals[i], &action, &previous_[i]);
    }
    struct termios raw = saved_;
    raw.c_lflag &= ~(ICANON | ECHO | ECHONL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &raw);
  }
  ~KeyMode() {
    ::tcsetattr(fd_, TCSANOW, &saved_);
    g_saved_fd = -1;
    for (size_t i = 0; i < std::size(kRestoredSignals); ++i) ::sigaction(kRestoredSignals[i], &previous_[i], nullptr);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;

  cc_t erase() const { return saved_.c_cc[VERASE]; }

 private:
  int fd_;
  struct termios saved_;
  struct sigaction previous_[std::size(kRestoredSignals)];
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
  pollfd p = {fd, POLLIN, 0};
  return ::poll(&p, 1, 50) == 1 && (p.revents & POLLIN) != 0;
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

Key ReadKey(int fd) {
  KeyMode mode(fd);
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
  std::string text;
  for (;;) {
    Key key = ReadKey(fd);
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

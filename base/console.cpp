/*
 * Converts UTF-8 text to the console's character set and moves it through raw file descriptors.
 * Output is encoded first and then written whole under write_mutex_, while input is read without
 * that lock and returned as valid UTF-8. The encoding is fixed when a Console is built; the shared
 * one takes it from the locale variables.
 */
#include "base/console.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "base/unicode.h"

namespace tessaline {

namespace {

// The table holds lower-case names only, so the lookup lowers `name` first: "UTF-8" matches
// "utf-8". An unknown name gives nullopt and leaves the fallback to the caller.
std::optional<ConsoleEncoding> EncodingByName(std::string_view name) {
  static const struct {
    const char* name;
    ConsoleEncoding encoding;
  } kNames[] = {
      {"utf-8", ConsoleEncoding::kUtf8},        {"utf8", ConsoleEncoding::kUtf8},
      {"ascii", ConsoleEncoding::kAscii},       {"us-ascii", ConsoleEncoding::kAscii},
      {"ansi_x3.4-1968", ConsoleEncoding::kAscii}, {"iso-8859-1", ConsoleEncoding::kLatin1},
      {"iso8859-1", ConsoleEncoding::kLatin1},  {"iso_8859-1", ConsoleEncoding::kLatin1},
      {"latin1", ConsoleEncoding::kLatin1},     {"utf-16", ConsoleEncoding::kUtf16},
      {"utf16", ConsoleEncoding::kUtf16},       {"utf-32", ConsoleEncoding::kUtf32},
      {"utf32", ConsoleEncoding::kUtf32},
  };
  std::string lower = LowerAscii(name);
  for (const auto& entry : kNames) {
    if (lower == entry.name) return entry.encoding;
  }
  return std::nullopt;
}

// write may take fewer bytes than offered: if it takes 4 of 10, the next round starts at the
// fifth. EINTR retries the same bytes.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a console that cannot be written has no one to tell
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// The first variable that is not blank settles the result, even when its character set is unknown.
// "de_DE.ISO-8859-1@euro" is cut to "ISO-8859-1" and gives kLatin1.
ConsoleEncoding ChooseConsoleEncoding(const GetEnvironment& get_env) {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = get_env(variable);
    if (value == nullptr || IsBlank(value)) continue;
    std::string_view locale(value);
    size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return ConsoleEncoding::kUtf8;
    std::string_view charset = locale.substr(dot + 1);
    // Without an "@", find gives npos and substr keeps the whole rest.
    charset = charset.substr(0, charset.find('@'));
    return EncodingByName(charset).value_or(ConsoleEncoding::kUtf8);
  }
  return ConsoleEncoding::kUtf8;
}

std::string EncodeForConsole(std::string_view utf8, ConsoleEncoding encoding) {
  if (encoding == ConsoleEncoding::kUtf8) return SanitizeUtf8(utf8);
  std::string out;
  // Enough for the largest growth, an ASCII byte becoming two or four bytes.
  out.reserve(utf8.size() * (encoding == ConsoleEncoding::kUtf32 ? 4 : 2));
  const auto put16 = [&out](unsigned unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  };
  for (size_t pos = 0; pos < utf8.size();) {
    // Moves `pos` on by at least one byte, so the loop needs no step of its own.
    char32_t c = DecodeUtf8(utf8, pos);
    switch (encoding) {
      case ConsoleEncoding::kAscii:
        out += c < 0x80 ? static_cast<char>(c) : '?';
        break;
      case ConsoleEncoding::kLatin1:
        out += c < 0x100 ? static_cast<char>(c) : '?';
        break;
      case ConsoleEncoding::kUtf16:  // little-endian, the platform's usual order
        // U+1F600 becomes the units D83D and DE00, written as the bytes 3D D8 00 DE.
        if (c >= 0x10000) {
          put16(HighSurrogateOf(c));
          put16(LowSurrogateOf(c));
        } else {
          put16(c);
        }
        break;
      case ConsoleEncoding::kUtf32:
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((c >> shift) & 0xFF);
        break;
      case ConsoleEncoding::kUtf8:
        break;
    }
  }
  return out;
}

Console::Console(int out_fd, int in_fd, ConsoleEncoding encoding)
    : out_fd_(out_fd), in_fd_(in_fd), encoding_(encoding) {}

// Built once, at the first call; later changes to the environment do not alter its encoding.
Console& Console::Standard() {
  static Console console(STDOUT_FILENO, STDIN_FILENO,
                         ChooseConsoleEncoding([](const char* name) { return std::getenv(name); }));
  return console;
}

void Console::Write(std::string_view utf8) { WriteBytes(EncodeForConsole(utf8, encoding_)); }

// The lock spans the whole loop in WriteAll, so a text that needs several write calls is not mixed
// with another thread's.
void Console::WriteBytes(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  WriteAll(out_fd_, bytes);
}

std::optional<std::string> Console::ReadLine() {
  std::string line;
  for (;;) {
    char c;
    ssize_t n = ::read(in_fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Input that ends without a line feed still yields its last line. An empty line gives an
      // empty string, not nullopt.
      if (line.empty()) return std::nullopt;
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return SanitizeUtf8(line);
}

}  // namespace tessaline

#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/get_environment.h"

namespace tessaline {

/// Character sets the console can write.
enum class ConsoleEncoding { kUtf8, kAscii, kLatin1, kUtf16, kUtf32 };

/// The console encoding that the locale variables ask for: the first of LC_ALL,
/// LC_MESSAGES and LANG that is set and not blank decides; the part after its
/// first "." and before any "@" names the character set. UTF-8 otherwise.
ConsoleEncoding ChooseConsoleEncoding(const GetEnvironment& get_env);

/// UTF-8 text re-encoded for the console, without a byte-order mark. Characters
/// the encoding cannot hold become "?".
std::string EncodeForConsole(std::string_view utf8, ConsoleEncoding encoding);

/// The one writer of standard output, and the reader of standard input lines.
/// Every write leaves the process before Write returns, so a prompt is visible
/// before input is read.
class Console {
 public:
  Console(int out_fd, int in_fd, ConsoleEncoding encoding);

  /// The process's console: standard output and input, encoding from the locale.
  static Console& Standard();

  void Write(std::string_view utf8);
  void WriteLine(std::string_view utf8) { Write(std::string(utf8) + "\n"); }

  /// One line of input without its line end; none at end of input. Reads byte
  /// by byte, so nothing after the line is taken from the input.
  std::optional<std::string> ReadLine();

  int input_fd() const { return in_fd_; }

 private:
  void WriteBytes(std::string_view bytes);

  int out_fd_;
  int in_fd_;
  ConsoleEncoding encoding_;
  std::mutex write_mutex_;
};

}  // namespace tessaline

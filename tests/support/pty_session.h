#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::testing {

/// The built tessaline-setup-cli running on a pseudo-terminal, driven like a
/// user at a keyboard: wait for text, type keys, read the transcript.
class PtySession {
 public:
  /// `env` overrides the test's environment (nullopt removes a variable).
  PtySession(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
             const std::string& working_directory = "");
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  /// Reads output until the transcript holds `text` after the part already
  /// waited for; false at the time-out or when the program ends first.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  /// Waits until the terminal is in single-key mode (the key entry waits).
  bool WaitForKeyMode(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  /// Whether the terminal is back in line mode with echo (canonical, echoing).
  bool InLineMode() const;

  /// Writes `keys` to the terminal in one write.
  void Type(std::string_view keys);

  /// Reads until the program ends; its exit code, or 128 + signal, or -1 at the time-out.
  int Finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  /// Everything the program wrote, with the terminal's CR LF line ends.
  const std::string& transcript() const { return transcript_; }

 private:
  bool ReadSome(std::chrono::milliseconds timeout);

  int master_ = -1;
  int pid_ = -1;
  int exit_code_ = -1;
  std::string transcript_;
  size_t waited_ = 0;
};

}  // namespace tessaline::testing

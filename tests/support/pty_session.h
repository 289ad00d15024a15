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
  /// How the program sits on the terminal.
  enum class Control {
    kSessionLeader,  // the program leads the terminal's session
    kUnderShell,     // a job of a minimal shell, so that stop signals can stop it
  };

  /// `env` overrides the test's environment (nullopt removes a variable).
  PtySession(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
             const std::string& working_directory = "", Control control = Control::kSessionLeader);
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

  /// Waits until the program has read everything typed so far.
  bool WaitForInputTaken(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  /// Sends `signal_number` to the program.
  void Signal(int signal_number);

  /// Under a shell: waits until the program stops; the stop signal, or 0 when
  /// it ends or the time runs out first.
  int WaitForStop(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  /// Reads until the program ends; its exit code, or 128 + signal, or -1 at the time-out.
  int Finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  /// Everything the program wrote, with the terminal's CR LF line ends.
  const std::string& transcript() const { return transcript_; }

 private:
  bool ReadSome(std::chrono::milliseconds timeout);
  // The next status the shell reports for the program, if one comes in time.
  std::optional<int> ReportedStatus(std::chrono::milliseconds timeout);
  int ExitCode(int status);

  int master_ = -1;
  int pid_ = -1;          // the program, or the shell above it
  int program_ = -1;      // the program
  int reports_ = -1;      // under a shell: the program's pid, then each wait status
  bool ended_ = false;
  int exit_code_ = -1;
  std::string transcript_;
  size_t waited_ = 0;
};

}  // namespace tessaline::testing

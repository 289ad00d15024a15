#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tessaline {

class Console;

enum class LogLevel { kVerbose, kDebug, kInformation, kWarning, kError, kFatal };

/// A value inserted into a message template: absent, text, number or truth value.
using LogValue = std::variant<std::nullptr_t, std::string, std::int64_t, double, bool>;

/// The terminal's own colour sequences, by ANSI colour number (0 to 15).
/// An empty sequence is one the terminal's description lacks.
struct TerminalColours {
  std::string reset;
  std::string foreground[16];
  std::string background[16];
};

/// Reads set_a_foreground, set_a_background, orig_pair (or orig_colors) and
/// max_colors from the terminfo entry `term`. None without a description.
std::optional<TerminalColours> LoadTerminalColours(const char* term);

/// Whether entries are coloured: both standard output and standard error are
/// terminals and NO_COLOR is not defined, whatever its value.
bool ColourWanted(bool stdout_is_terminal, bool stderr_is_terminal, const char* no_color);

/// One entry as the console shows it: "[HH:mm:ss LVL] message\n", then the
/// failure's description lines. With `colours`, each piece in its colour.
std::string RenderEntry(const std::tm& local_time, LogLevel level, std::string_view message_template,
                        std::span<const LogValue> values, const std::exception* failure,
                        const TerminalColours* colours);

/// A destination of log entries.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Write(LogLevel level, std::string_view message_template, std::span<const LogValue> values,
                     const std::exception* failure) = 0;
};

/// Writes entries of Information and above to the console, each whole and
/// flushed before Write returns.
class ConsoleLogger : public Logger {
 public:
  ConsoleLogger(Console& console, std::optional<TerminalColours> colours);
  void Write(LogLevel level, std::string_view message_template, std::span<const LogValue> values,
             const std::exception* failure) override;

 private:
  Console& console_;
  std::optional<TerminalColours> colours_;
};

/// Makes `logger` the global logger.
void SetGlobalLogger(std::shared_ptr<Logger> logger);

/// Swaps a silent logger in for the global one; later entries are dropped.
void CloseLog();

void LogInformation(std::string_view message);
void LogError(std::string_view message);
void LogError(std::string_view message, const std::exception& failure);
/// An Error entry whose template's placeholders take `values` in order.
void LogError(std::string_view message_template, std::initializer_list<LogValue> values,
              const std::exception* failure = nullptr);

}  // namespace tessaline

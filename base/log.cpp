/*
 * Renders log entries from message templates and passes them to one replaceable global logger. The
 * free Log functions load the current logger and call its Write. ConsoleLogger drops entries below
 * Information, takes the local time, lets RenderEntry build the complete text and hands that to
 * the console in one call. Colour sequences are read from terminfo beforehand; a null pointer to
 * them gives plain text. Before SetGlobalLogger and after CloseLog, entries go to a logger that
 * discards them.
 */
#include "base/log.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <vector>

#include <curses.h>
#include <term.h>

#include "base/console.h"
#include "base/error.h"

namespace tessaline {

namespace {

// ANSI colour numbers of the pieces of an entry.
constexpr int kPunctuation = 8, kTime = 7, kText = 15, kTextValue = 14, kNumber = 13,
              kLiteral = 12, kMissing = 11, kDetail = 7, kNoBackground = -1, kRed = 9;

struct LevelStyle {
  const char* name;
  int foreground;
  int background;
};

LevelStyle StyleOf(LogLevel level) {
  switch (level) {
    case LogLevel::kVerbose: return {"VRB", 7, kNoBackground};
    case LogLevel::kDebug: return {"DBG", 7, kNoBackground};
    case LogLevel::kInformation: return {"INF", 15, kNoBackground};
    case LogLevel::kWarning: return {"WRN", 11, kNoBackground};
    case LogLevel::kError: return {"ERR", 15, kRed};
    case LogLevel::kFatal: return {"FTL", 15, kRed};
  }
  return {"???", 15, kNoBackground};
}

// Collects the text of one entry. `colours` is not owned and must outlive the writer; null turns
// every piece into plain text.
class EntryWriter {
 public:
  explicit EntryWriter(const TerminalColours* colours) : colours_(colours) {}

  void Piece(std::string_view text, int foreground, int background = kNoBackground) {
    if (colours_ == nullptr) {
      out_ += text;
      return;
    }
    // The reset in front starts the piece from the terminal's default colours, and the one behind
    // keeps its colours off what follows. `foreground` indexes an array of 16, so it must be 0 to
    // 15; kNoBackground is -1 and must not reach the background array.
    out_ += colours_->reset;
    out_ += colours_->foreground[foreground];
    if (background != kNoBackground) out_ += colours_->background[background];
    out_ += text;
    out_ += colours_->reset;
  }
  void Plain(std::string_view text) { out_ += text; }
  // Moves the text out, so it is the last call on a writer.
  std::string Take() { return std::move(out_); }

 private:
  const TerminalColours* colours_;
  std::string out_;
};

// The value must hold an integer or a double; for another alternative std::get throws. to_chars
// ignores the locale, so 1.5 keeps its point, and 64 bytes hold the longest result of either type.
std::string FormatNumber(const LogValue& value) {
  char buffer[64];
  std::to_chars_result result;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    result = std::to_chars(buffer, buffer + sizeof buffer, *integer);
  } else {
    result = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(value));
  }
  return std::string(buffer, result.ptr);
}

void RenderValue(EntryWriter& writer, const LogValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    writer.Piece(*text, kTextValue);
  } else if (const auto* truth = std::get_if<bool>(&value)) {
    writer.Piece(*truth ? "True" : "False", kLiteral);
  } else if (std::holds_alternative<std::nullptr_t>(value)) {
    writer.Piece("null", kLiteral);
  } else {
    writer.Piece(FormatNumber(value), kNumber);
  }
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the placeholder that starts at `at` ("{Name}" or "{Name:format}"), or 0.
size_t PlaceholderLength(std::string_view tmpl, size_t at) {
  // For "{Id:000}" at 0, `i` stops at the colon, runs on to the brace at 7, and the result is 8.
  size_t i = at + 1;
  while (i < tmpl.size() && IsNameCharacter(tmpl[i])) ++i;
  // No name, as in "{}", means no placeholder.
  if (i == at + 1) return 0;
  if (i < tmpl.size() && tmpl[i] == ':') {
    while (i < tmpl.size() && tmpl[i] != '}' && tmpl[i] != '{') ++i;
  }
  if (i >= tmpl.size() || tmpl[i] != '}') return 0;
  return i - at + 1;
}

// Values are taken by position and names are not compared, so "{A} {A}" uses two values. A
// ":format" part is skipped without effect, and surplus values are ignored.
void RenderMessage(EntryWriter& writer, std::string_view tmpl, std::span<const LogValue> values) {
  std::string text;  // template text not yet written
  size_t next_value = 0;
  for (size_t i = 0; i < tmpl.size();) {
    char c = tmpl[i];
    // Tested before placeholders, so "{{Id}}" prints "{Id}" and uses up no value.
    if ((c == '{' || c == '}') && i + 1 < tmpl.size() && tmpl[i + 1] == c) {
      text += c;
      i += 2;
      continue;
    }
    size_t length = c == '{' ? PlaceholderLength(tmpl, i) : 0;
    if (length == 0) {
      text += c;
      ++i;
      continue;
    }
    // Pending text goes out first to keep the template's order.
    if (!text.empty()) writer.Piece(text, kText);
    text.clear();
    if (next_value < values.size()) {
      RenderValue(writer, values[next_value++]);
    } else {
      writer.Piece(tmpl.substr(i, length), kMissing);
    }
    i += length;
  }
  if (!text.empty()) writer.Piece(text, kText);
}

// Stands in when no logger is set, so WriteGlobal can call through the pointer without a null
// test. A logger passed to SetGlobalLogger must therefore not be null.
class SilentLogger : public Logger {
 public:
  void Write(LogLevel, std::string_view, std::span<const LogValue>, const std::exception*) override {}
};

std::atomic<std::shared_ptr<Logger>>& GlobalLogger() {
  static std::atomic<std::shared_ptr<Logger>> logger{std::make_shared<SilentLogger>()};
  return logger;
}

void WriteGlobal(LogLevel level, std::string_view tmpl, std::span<const LogValue> values,
                 const std::exception* failure) {
  // load returns its own shared_ptr, which keeps the logger alive until Write returns even if
  // another thread swaps it meanwhile.
  GlobalLogger().load()->Write(level, tmpl, values, failure);
}

}  // namespace

std::optional<TerminalColours> LoadTerminalColours(const char* term) {
  // Given null, setupterm would fall back to the TERM variable, so that case ends here.
  if (term == nullptr || *term == '\0') return std::nullopt;
  // With a status pointer setupterm returns an error; without one it would end the process.
  int status = 0;
  // Output to /dev/null's descriptor is irrelevant: only the strings are read.
  if (setupterm(term, -1, &status) != OK) return std::nullopt;
  TerminalColours colours;
  // tigetstr has two failure results, null for an absent capability and -1 for a name that is not
  // a string capability. Both become null here.
  const auto capability = [](const char* name) -> const char* {
    char* value = tigetstr(name);
    return value == nullptr || value == reinterpret_cast<char*>(-1) ? nullptr : value;
  };
  const char* reset = capability("op");
  if (reset == nullptr) reset = capability("oc");
  if (reset != nullptr) colours.reset = reset;
  int count = tigetnum("colors");
  // 256 colours give 16, and 8 give 8. Fewer, or the negative result for a missing count, give 0,
  // which skips the loop and leaves the sequences empty.
  int modulus = count >= 16 ? 16 : count >= 8 ? 8 : 0;
  const char* setaf = capability("setaf");
  const char* setab = capability("setab");
  // With 8 colours the upper half repeats the lower: 9 takes the sequence of 1, and 15 that of 7.
  for (int n = 0; n < 16 && modulus != 0; ++n) {
    if (setaf != nullptr) colours.foreground[n] = tiparm(setaf, n % modulus);
    if (setab != nullptr) colours.background[n] = tiparm(setab, n % modulus);
  }
  // Must follow the last use of `setaf` and `setab`, which point into the terminal data released
  // here. The colours are already copies.
  del_curterm(cur_term);
  return colours;
}

bool ColourWanted(bool stdout_is_terminal, bool stderr_is_terminal, const char* no_color) {
  return stdout_is_terminal && stderr_is_terminal && no_color == nullptr;
}

std::string RenderEntry(const std::tm& local_time, LogLevel level, std::string_view message_template,
                        std::span<const LogValue> values, const std::exception* failure,
                        const TerminalColours* colours) {
  EntryWriter writer(colours);
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", local_time.tm_hour, local_time.tm_min,
                local_time.tm_sec);
  LevelStyle style = StyleOf(level);
  writer.Piece("[", kPunctuation);
  writer.Piece(time, kTime);
  writer.Piece(" ", kPunctuation);
  writer.Piece(style.name, style.foreground, style.background);
  writer.Piece("] ", kPunctuation);
  RenderMessage(writer, message_template, values);
  writer.Plain("\n");
  if (failure != nullptr) {
    for (const std::string& line : DescribeFailure(*failure)) {
      // End marks start with three spaces and " ---> " lines with one, so causes keep the text
      // colour and end marks get the detail colour.
      writer.Piece(line, line.starts_with("   ") ? kDetail : kText);
      writer.Plain("\n");
    }
  }
  return writer.Take();
}

ConsoleLogger::ConsoleLogger(Console& console, std::optional<TerminalColours> colours)
    : console_(console), colours_(std::move(colours)) {}

void ConsoleLogger::Write(LogLevel level, std::string_view message_template,
                          std::span<const LogValue> values, const std::exception* failure) {
  // Relies on LogLevel being declared in rising order of severity.
  if (level < LogLevel::kInformation) return;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // Fills a local struct, unlike localtime, whose result threads share.
  localtime_r(&now, &local);
  std::string entry =
      RenderEntry(local, level, message_template, values, failure, colours_ ? &*colours_ : nullptr);
  // The console writes each call whole under its own lock, so entries never interleave.
  console_.Write(entry);
}

void SetGlobalLogger(std::shared_ptr<Logger> logger) { GlobalLogger().store(std::move(logger)); }

// The old logger is released here unless a Write in progress still holds it.
void CloseLog() { GlobalLogger().exchange(std::make_shared<SilentLogger>()); }

// The message is rendered as a template without values: "{Id}" stays as written, and "{{" shows as
// one brace.
void LogInformation(std::string_view message) { WriteGlobal(LogLevel::kInformation, message, {}, nullptr); }

void LogError(std::string_view message) { WriteGlobal(LogLevel::kError, message, {}, nullptr); }

void LogError(std::string_view message, const std::exception& failure) {
  WriteGlobal(LogLevel::kError, message, {}, &failure);
}

void LogError(std::string_view message_template, std::initializer_list<LogValue> values,
              const std::exception* failure) {
  // The span only views the caller's list, which lives until this call returns.
  WriteGlobal(LogLevel::kError, message_template, std::span<const LogValue>(values.begin(), values.size()),
              failure);
}

}  // namespace tessaline

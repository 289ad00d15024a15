#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

/// Whether a diagnostic makes the text unusable (error) or only points at it.
enum class DiagnosticKind { kError, kWarning };

/// One problem that the TOML reader found in a text.
struct Diagnostic {
  /// The name under which the text was read ("Generated Tessaline config").
  std::string source_name;
  /// 1-based; one more than the line feeds before the position.
  int line = 0;
  /// 1-based, in characters (code points) since the last line feed; a
  /// carriage return counts as an ordinary character.
  int column = 0;
  DiagnosticKind kind = DiagnosticKind::kError;
  std::string message;

  /// The text form: source name, "(line,column)", " : ", "error" or
  /// "warning", " : ", message.
  std::string ToString() const;
};

/// The source name of the configuration text that the Codex writer builds.
inline constexpr std::string_view kGeneratedConfigSourceName = "Generated Tessaline config";

/// Reads `text` as TOML 1.0, with three additions of TOML 1.1: line breaks
/// (and comments) and a trailing comma inside inline tables, and the escapes
/// \e and \xHH in basic strings. Returns every problem it finds: problems of
/// structure in text order, then problems inside tokens (strings, numbers,
/// dates, line ends) in text order. Only when there is none of those does it
/// check that keys and tables are defined once, and returns those problems.
/// Arrays and inline tables nested deeper than 63 levels (64 with the
/// document) stop the read at once with an Error of kind kToml instead.
std::vector<Diagnostic> ParseToml(std::string_view text, std::string_view source_name);

/// Returns when `text` is valid TOML (as ParseToml reads it); otherwise throws
/// an Error of kind kToml whose message is "Generated TOML failed validation: "
/// followed by the text forms of all diagnostics, joined by "; ". The failure
/// at the nesting limit passes through unchanged.
void ValidateToml(std::string_view text);

}  // namespace tessaline

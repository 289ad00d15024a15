/*
 * Turns a failure and its chain of causes into lines of text. DescribeFailure picks the route by
 * the failure's dynamic type: an Error is walked recursively through inner(), anything else
 * contributes its what() text alone. Both routes split messages at line feeds through AppendLines.
 */
#include "base/error.h"

namespace tessaline {

std::string_view KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kIo: return "IOError";
    case ErrorKind::kFileNotFound: return "FileNotFoundError";
    case ErrorKind::kDirectoryNotFound: return "DirectoryNotFoundError";
    case ErrorKind::kAccessDenied: return "UnauthorizedAccessError";
    case ErrorKind::kPathTooLong: return "PathTooLongError";
    case ErrorKind::kArgument: return "ArgumentError";
    case ErrorKind::kInvalidOperation: return "InvalidOperationError";
    case ErrorKind::kJson: return "JsonError";
    case ErrorKind::kUriFormat: return "UriFormatError";
    case ErrorKind::kHttpRequest: return "HttpRequestError";
    case ErrorKind::kTaskCanceled: return "TaskCanceledError";
    case ErrorKind::kTimeout: return "TimeoutError";
    case ErrorKind::kNotSupported: return "NotSupportedError";
    case ErrorKind::kToml: return "TomlError";
  }
  // Reached only by a value that is none of the enumerators.
  return "Error";
}

namespace {

// A message may span lines; each becomes a description line of its own.
void AppendLines(std::vector<std::string>& lines, std::string first_prefix, std::string_view text) {
  // The prefix goes on the first line only: "X: " with "a\nb" gives "X: a" and "b". Empty text
  // still gives one line, the prefix itself.
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    lines.push_back((first ? first_prefix : std::string()) + std::string(line));
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// The end marks close in reverse order. For A caused by B caused by C the lines are A, B, C, then
// one end mark for C and one for B.
void Describe(const Error& error, std::string prefix, std::vector<std::string>& lines) {
  AppendLines(lines, prefix + std::string(KindName(error.kind())) + ": ", error.message());
  if (error.inner() != nullptr) {
    Describe(*error.inner(), " ---> ", lines);
    lines.push_back("   --- End of inner error ---");
  }
}

}  // namespace

std::vector<std::string> DescribeFailure(const std::exception& failure) {
  std::vector<std::string> lines;
  if (const auto* error = dynamic_cast<const Error*>(&failure)) {
    Describe(*error, "", lines);
  } else {
    AppendLines(lines, "Exception: ", failure.what());
  }
  return lines;
}

}  // namespace tessaline

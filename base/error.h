#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

/// The kinds of failure; the failure description names them on its first line.
enum class ErrorKind {
  kIo,
  kFileNotFound,
  kDirectoryNotFound,
  kAccessDenied,
  kPathTooLong,
  kArgument,
  kInvalidOperation,
  kJson,
  kUriFormat,
  kHttpRequest,
  kTaskCanceled,
  kTimeout,
  kNotSupported,
  kToml,
};

/// The name of a kind as a failure description shows it ("FileNotFoundError").
std::string_view KindName(ErrorKind kind);

/// The one error type of the program: a kind, a message and, optionally, the
/// error that caused it. Thrown where the fault is seen, reported once in Main.
class Error : public std::exception {
 public:
  Error(ErrorKind kind, std::string message, std::shared_ptr<const Error> inner = nullptr)
      : kind_(kind), message_(std::move(message)), inner_(std::move(inner)) {}

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  /// The underlying failure, or null.
  const Error* inner() const noexcept { return inner_.get(); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ErrorKind kind_;
  std::string message_;
  std::shared_ptr<const Error> inner_;
};

/// The description of a failure as the log prints it under its entry: the kind,
/// ": " and the message, then each underlying failure introduced by " ---> ".
/// Failures that are not an Error (bad_alloc, say) are described by what().
std::vector<std::string> DescribeFailure(const std::exception& failure);

}  // namespace tessaline

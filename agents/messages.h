#pragma once

#include <string_view>

namespace tessaline::agents_messages {

// What the agent writers and the file access report, in one place. "{0}" and
// "{1}" are filled by Format (base/format.h).

// The file-system table: how a failed system call reads. {0}: the full path.
inline constexpr std::string_view kPathPartNotFound = "Could not find a part of the path '{0}'.";
inline constexpr std::string_view kFileNotFound = "Could not find file '{0}'.";
inline constexpr std::string_view kAccessDenied = "Access to the path '{0}' is denied.";
inline constexpr std::string_view kFileExists = "The file '{0}' already exists.";
inline constexpr std::string_view kPathTooLong =
    "The path '{0}' is too long, or a component of the specified path is too long.";
inline constexpr std::string_view kFileInUse =
    "The process cannot access the file '{0}' because it is being used by another process.";
inline constexpr std::string_view kFileLengthTooLarge =
    "Specified file length was too large for the file system. (Parameter 'value')";
/// Every other system failure. {0}: the system's text, {1}: the full path.
inline constexpr std::string_view kSystemError = "{0} : '{1}'";
/// {0}: the full path, {1}: the size asked for.
inline constexpr std::string_view kReserveDiskFull =
    "Failed to create '{0}' with allocation size '{1}' because the disk was full.";
/// {0}: the full path, {1}: the size asked for.
inline constexpr std::string_view kReserveFileTooLarge =
    "Failed to create '{0}' with allocation size '{1}' because the file was too large.";
/// {0}: the parameter's name.
inline constexpr std::string_view kEmptyArgument = "The value cannot be an empty string. (Parameter '{0}')";
/// {0}: the full path.
inline constexpr std::string_view kFileTooLong =
    "The file '{0}' is too long: only files smaller than 2 GB can be read.";

// JSON files and documents.
/// {0}: the path as given.
inline constexpr std::string_view kNotJsonObject = "{0} must contain a JSON object.";
/// {0}: the member name met twice.
inline constexpr std::string_view kRepeatedName =
    "An item with the same key has already been added. Key: {0} (Parameter 'key')";
inline constexpr std::string_view kValueNotObject = "The JSON value is not an object.";
inline constexpr std::string_view kValueNotArray = "The JSON value is not an array.";
inline constexpr std::string_view kContainerTooLarge = "JSON container too large";
inline constexpr std::string_view kTextTooLong = "JSON text too long";

// The Codex writer and its TOML text.
inline constexpr std::string_view kNoExecutablePath = "Could not determine the setup executable path.";
inline constexpr std::string_view kNullValue = "Value cannot be null. (Parameter 'value')";

}  // namespace tessaline::agents_messages

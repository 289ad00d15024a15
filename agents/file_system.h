#pragma once

#include <string>
#include <string_view>

#include "cli/base/error.h"

namespace tessaline {

/// The absolute form of `path`: taken from the current folder when relative,
/// "." and ".." segments collapsed and repeated "/" joined. Links are not resolved.
std::string GetFullPath(std::string_view path);

/// The failure that the system error `error_number` means for `path`, with the
/// message of the file-system table ({0}: the full path).
Error FileSystemError(int error_number, std::string_view path);

/// "The value cannot be an empty string. (Parameter '<parameter>')".
Error EmptyArgumentError(std::string_view parameter);

/// A file is at `path` when the path names anything but a folder. A link counts
/// by its target, a dangling link as a file; a path that cannot be examined, or
/// an empty one, has no file.
bool FileExists(std::string_view path);

/// A folder on the way, or the file's own folder, is missing: true when the
/// folder part of `path` cannot be found.
bool ParentFolderMissing(std::string_view path);

}  // namespace tessaline

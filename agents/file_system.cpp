#include "agents/file_system.h"

#include <cerrno>
#include <cstring>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessaline {

std::string GetFullPath(std::string_view path) {
  std::string absolute;
  if (!path.starts_with('/')) {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr && errno == ERANGE) {
      buffer.resize(buffer.size() * 2);
    }
    absolute = buffer.data();
    absolute += '/';
  }
  absolute += path;

  std::vector<std::string_view> segments;
  std::string_view rest(absolute);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string full;
  for (std::string_view segment : segments) {
    full += '/';
    full += segment;
  }
  // A trailing "/" names a folder; keep it so the message shows what was asked.
  if (full.empty() || (absolute.ends_with('/') && !path.empty())) full += '/';
  return full;
}

bool ParentFolderMissing(std::string_view path) {
  std::string full = GetFullPath(path);
  size_t slash = full.find_last_of('/', full.size() > 1 ? full.size() - 2 : 0);
  std::string folder = slash == 0 ? "/" : full.substr(0, slash);
  struct stat info;
  return ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

Error FileSystemError(int error_number, std::string_view path) {
  const std::string full = GetFullPath(path);
  switch (error_number) {
    case ENOENT:
      if (ParentFolderMissing(path)) {
        return Error(ErrorKind::kDirectoryNotFound, "Could not find a part of the path '" + full + "'.");
      }
      return Error(ErrorKind::kFileNotFound, "Could not find file '" + full + "'.");
    case ENOTDIR:
      return Error(ErrorKind::kDirectoryNotFound, "Could not find a part of the path '" + full + "'.");
    case EACCES:
    case EPERM:
    case EISDIR:
      return Error(ErrorKind::kAccessDenied, "Access to the path '" + full + "' is denied.");
    case EEXIST:
      return Error(ErrorKind::kIo, "The file '" + full + "' already exists.");
    case ENAMETOOLONG:
      return Error(ErrorKind::kPathTooLong,
                   "The path '" + full + "' is too long, or a component of the specified path is too long.");
    case EWOULDBLOCK:
      return Error(ErrorKind::kIo,
                   "The process cannot access the file '" + full + "' because it is being used by another process.");
    case EFBIG:
      return Error(ErrorKind::kArgument,
                   "Specified file length was too large for the file system. (Parameter 'value')");
    default:
      return Error(ErrorKind::kIo, std::string(std::strerror(error_number)) + " : '" + full + "'");
  }
}

Error EmptyArgumentError(std::string_view parameter) {
  return Error(ErrorKind::kArgument,
               "The value cannot be an empty string. (Parameter '" + std::string(parameter) + "')");
}

bool FileExists(std::string_view path) {
  if (path.empty()) return false;
  std::string p(path);
  struct stat info;
  if (::stat(p.c_str(), &info) == 0) return !S_ISDIR(info.st_mode);
  // A link that leads nowhere still stands at the path.
  return ::lstat(p.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace tessaline

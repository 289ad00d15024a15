#pragma once

#include <optional>
#include <cerrno>
#include <string>
#include <unistd.h>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace tessaline {

/// The absolute form of `path`: taken from the current folder when relative,
/// "." and ".." segments collapsed and repeated "/" joined. Links are not resolved.
std::string GetFullPath(std::string_view path);

/// The failure that the system error `error_number` means for `path`, with the
/// message of the file-system table ({0}: the full path).
Error FileSystemError(int error_number, std::string_view path);

/// The system's text for `error_number`, " : '", the full path of `path` and
/// "'": the form of every failure that the file-system table does not name.
Error SystemError(int error_number, std::string_view path);

/// "The value cannot be an empty string. (Parameter '<parameter>')".
Error EmptyArgumentError(std::string_view parameter);

/// A file is at `path` when the path names anything but a folder. A link counts
/// by its target, a dangling link as a file; a path that cannot be examined, or
/// an empty one, has no file.
bool FileExists(std::string_view path);

/// Creates the folder `path` with every missing folder above it, each with mode
/// 0777 less the umask. A folder that exists, or a link to one, is used as it
/// is. A file (or a link to no folder) at `path` itself fails with "The file
/// '{0}' already exists.", one on the way with "Could not find a part of the
/// path '{0}'." for `path`.
void CreateDirectory(std::string_view path);

/// Creates `path` as a new file (never an existing one) with `mode` less the
/// umask, writes `bytes` whole under a shared advisory lock and closes it
/// without flushing to stable storage. With `reserve_space` the full size is
/// reserved first; a file system that cannot reserve lets the write go on. A
/// write that fails leaves the file with what was written.
void WriteNewFile(std::string_view path, std::string_view bytes, mode_t mode, bool reserve_space);

/// Copies the file at `source` (a link is followed) to `destination`,
/// replacing what is there (a link is replaced, not followed). The copy gets
/// the source's bytes, access and modification times, and `mode` exactly, or
/// when none is given the source's read, write and execute bits. The mode is
/// set before the first byte is copied. Shared lock on the source, exclusive
/// on the destination, both tried without waiting. With `staging`, a new file
/// of that name takes the copy and is renamed over `destination` once whole,
/// so that `destination` holds either what it held or the whole copy; a
/// failure removes it again. Without it the copy is written in place.
/// Failures name `source` or `destination`, never `staging`.
void CopyFile(std::string_view source, std::string_view destination,
              std::optional<mode_t> mode = std::nullopt, std::string_view staging = {});

/// Renames `source` over `destination` in one step; a link at `destination` is
/// replaced. Across file systems the source is copied over the destination
/// (bits and times included) and then deleted. A failed rename names the
/// destination's full path.
void MoveFile(std::string_view source, std::string_view destination);

/// Owns one open file; Close() reports what close() says, the destructor only
/// releases (a failure is already on its way when it runs).
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Close(std::string_view path) {
    int fd = fd_;
    fd_ = -1;
    // EINTR from close() still closes the descriptor on Linux.
    if (::close(fd) != 0 && errno != EINTR) throw FileSystemError(errno, path);
  }

 private:
  int fd_;
};

}  // namespace tessaline

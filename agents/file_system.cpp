#include "agents/file_system.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "agents/messages.h"
#include "base/format.h"

namespace tessaline {

namespace {

void Lock(const OpenFile& file, int operation, std::string_view path) {
  if (::flock(file.fd(), operation | LOCK_NB) != 0) throw FileSystemError(errno, path);
}

void WriteAll(const OpenFile& file, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(file.fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno, path);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reserves the blocks but keeps the size, so that a write that fails part of
// the way leaves just the bytes written, not a tail of zeros (which is also why
// this is not posix_fallocate, whose fallback writes them).
void Reserve(OpenFile& file, std::string_view path, size_t size) {
  int result;
  do {
    result = ::fallocate(file.fd(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return;
  const int error = errno;
  if (error == EOPNOTSUPP || error == ENOSYS) return;  // no reservation on this file system
  if (error != ENOSPC && error != EFBIG) throw FileSystemError(error, path);
  file.Discard();
  ::unlink(std::string(path).c_str());
  throw Error(ErrorKind::kIo,
              Format(error == ENOSPC ? agents_messages::kReserveDiskFull : agents_messages::kReserveFileTooLarge,
                     {GetFullPath(path), std::to_string(size)}));
}

// Removes a file that a failure left half made; kept once it is whole.
class RemovedOnFailure {
 public:
  explicit RemovedOnFailure(std::string path) : path_(std::move(path)) {}
  ~RemovedOnFailure() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  RemovedOnFailure(const RemovedOnFailure&) = delete;
  RemovedOnFailure& operator=(const RemovedOnFailure&) = delete;
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// Reads to the end of `in`, writing everything to `out`.
void ReadAndWriteAll(const OpenFile& in, const OpenFile& out, std::string_view source, std::string_view destination) {
  std::vector<char> buffer(65536);
  for (;;) {
    ssize_t n = ::read(in.fd(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno, source);
    }
    if (n == 0) break;
    WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)), destination);
  }
}

// Copies inside the kernel where it can; reading and writing takes over from
// the same offsets on any refusal, and so reports a real fault against the
// file that caused it.
void CopyContent(const OpenFile& in, const OpenFile& out, bool regular, std::string_view source,
                 std::string_view destination) {
  // Pseudo-files report no size and would look empty to the kernel's copy.
  while (regular) {
    ssize_t n = ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, size_t{1} << 30, 0);
    if (n == 0) return;
    if (n < 0 && errno != EINTR) break;
  }
  ReadAndWriteAll(in, out, source, destination);
}

// What stands at `path` is opened only to honour a lock that another process
// holds on it; nothing there is no fault.
OpenFile OpenForLock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno != ENOENT) throw FileSystemError(errno, path);
  return OpenFile(fd);
}

// True when the folder part of `path` cannot be found.
bool ParentFolderMissing(std::string_view path) {
  std::string full = GetFullPath(path);
  size_t slash = full.find_last_of('/', full.size() > 1 ? full.size() - 2 : 0);
  std::string folder = slash == 0 ? "/" : full.substr(0, slash);
  struct stat info;
  return ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

}  // namespace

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

Error FileSystemError(int error_number, std::string_view path) {
  const std::string full = GetFullPath(path);
  switch (error_number) {
    case ENOENT:
      if (ParentFolderMissing(path)) {
        return Error(ErrorKind::kDirectoryNotFound, Format(agents_messages::kPathPartNotFound, {full}));
      }
      return Error(ErrorKind::kFileNotFound, Format(agents_messages::kFileNotFound, {full}));
    case ENOTDIR:
      return Error(ErrorKind::kDirectoryNotFound, Format(agents_messages::kPathPartNotFound, {full}));
    case EACCES:
    case EPERM:
    case EISDIR:
      return Error(ErrorKind::kAccessDenied, Format(agents_messages::kAccessDenied, {full}));
    case EEXIST:
      return Error(ErrorKind::kIo, Format(agents_messages::kFileExists, {full}));
    case ENAMETOOLONG:
      return Error(ErrorKind::kPathTooLong, Format(agents_messages::kPathTooLong, {full}));
    case EWOULDBLOCK:
      return Error(ErrorKind::kIo, Format(agents_messages::kFileInUse, {full}));
    case EFBIG:
      return Error(ErrorKind::kArgument, std::string(agents_messages::kFileLengthTooLarge));
    default:
      return SystemError(error_number, path);
  }
}

Error SystemError(int error_number, std::string_view path) {
  return Error(ErrorKind::kIo,
               Format(agents_messages::kSystemError, {std::strerror(error_number), GetFullPath(path)}));
}

Error EmptyArgumentError(std::string_view parameter) {
  return Error(ErrorKind::kArgument, Format(agents_messages::kEmptyArgument, {parameter}));
}

bool FileExists(std::string_view path) {
  if (path.empty()) return false;
  std::string p(path);
  struct stat info;
  if (::stat(p.c_str(), &info) == 0) return !S_ISDIR(info.st_mode);
  // A link that leads nowhere still stands at the path.
  return ::lstat(p.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void CreateDirectory(std::string_view path) {
  std::string folder(path);
  struct stat info;
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
  // From the top down, so that each missing folder is made inside one that is there.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    std::string prefix = folder.substr(0, end);
    if (!prefix.empty() && !prefix.ends_with('/') &&
        !(::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) &&
        ::mkdir(prefix.c_str(), 0777) != 0) {
      const int error = errno;
      // EEXIST with a folder there: another process made it first.
      if (error != EEXIST || ::stat(prefix.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // Only the folder itself "already exists": anything but a folder on the
        // way leaves its path unreachable, as mkdir() of it would say.
        const bool on_the_way =
            error == EEXIST && end != std::string::npos && folder.find_first_not_of('/', end) != std::string::npos;
        if (on_the_way) throw FileSystemError(ENOTDIR, folder);
        throw FileSystemError(error, prefix);
      }
    }
    if (end == std::string::npos) break;
  }
}

void WriteNewFile(std::string_view path, std::string_view bytes, mode_t mode, bool reserve_space) {
  std::string p(path);
  OpenFile file(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!file.is_open()) throw FileSystemError(errno, path);
  Lock(file, LOCK_SH, path);
  if (reserve_space) Reserve(file, path, bytes.size());
  WriteAll(file, bytes, path);
  file.Close(path);
}

void CopyFile(std::string_view source, std::string_view destination, std::optional<mode_t> mode,
              std::string_view staging) {
  std::string from(source), to(destination);
  OpenFile in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!in.is_open()) throw FileSystemError(errno, source);
  // Taken before the first read, which may move the access time.
  struct stat info;
  if (::fstat(in.fd(), &info) != 0) throw FileSystemError(errno, source);
  if (S_ISDIR(info.st_mode)) throw FileSystemError(EISDIR, source);
  Lock(in, LOCK_SH, source);

  // The copy is always a new file made 0600 and given its mode before any byte:
  // a descriptor opened on the old one under a wider mode keeps the old file
  // and never sees the new bytes, which may hold a key.
  OpenFile old = OpenForLock(to);
  if (old.is_open()) Lock(old, LOCK_EX, destination);
  const std::string written = staging.empty() ? to : std::string(staging);
  if (staging.empty() && ::unlink(to.c_str()) != 0 && errno != ENOENT) throw FileSystemError(errno, destination);
  OpenFile out(::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.is_open()) throw FileSystemError(errno, destination);
  RemovedOnFailure half_made(staging.empty() ? std::string() : written);
  Lock(out, LOCK_EX, destination);
  if (::fchmod(out.fd(), mode.value_or(info.st_mode & 0777)) != 0) throw FileSystemError(errno, destination);

  CopyContent(in, out, S_ISREG(info.st_mode), source, destination);
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(out.fd(), times) != 0) throw FileSystemError(errno, destination);
  out.Close(destination);
  // Only a whole copy takes the place of the earlier one.
  if (!staging.empty() && ::rename(written.c_str(), to.c_str()) != 0) throw FileSystemError(errno, destination);
  half_made.Keep();
}

void MoveFile(std::string_view source, std::string_view destination) {
  std::string from(source), to(destination);
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  const int error = errno;
  if (error == EXDEV) {
    CopyFile(source, destination);
    if (::unlink(from.c_str()) != 0) throw FileSystemError(errno, source);
    return;
  }
  // A folder at the destination is a plain system error here, not the denied
  // access that EISDIR means when a folder is opened as a file.
  if (error == EISDIR) throw SystemError(error, destination);
  throw FileSystemError(error, destination);
}

}  // namespace tessaline

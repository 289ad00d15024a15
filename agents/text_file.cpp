/*
 * Reads a file into memory as bytes and turns them into UTF-8 text. The read opens, checks and
 * locks the file, then loops to its end, and throws at the first step that fails, so a caller gets
 * the whole file or nothing. The byte-order mark picks the decoder, while input already in valid
 * UTF-8 comes back in the buffer it was read into.
 */
#include "agents/text_file.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agents/file_system.h"
#include "agents/messages.h"
#include "base/format.h"
#include "base/unicode.h"

namespace tessaline {

namespace {

// Files of 2 GiB or more are refused rather than read in part.
constexpr int64_t kMaxFileSize = (int64_t{1} << 31) - 1;

Error FileTooLongError(std::string_view path) {
  return Error(ErrorKind::kIo, Format(agents_messages::kFileTooLong, {GetFullPath(path)}));
}

std::string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](size_t i) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    // Both units of a pair must lie fully inside the input. D83D DE00 joins into U+1F600, and the
    // extra step of 2 plus the loop's own passes all four bytes.
    if (IsHighSurrogate(c) && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (IsLowSurrogate(low)) {
        AppendUtf8(out, CombineSurrogates(c, low));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, c);  // a lone surrogate comes out as U+FFFD
  }
  // An odd byte at the end is half a unit and becomes one U+FFFD.
  if (i < bytes.size()) AppendUtf8(out, kReplacementCharacter);
  return out;
}

std::string DecodeUtf32(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  for (; i + 3 < bytes.size(); i += 4) {
    uint32_t c = 0;
    for (int k = 0; k < 4; ++k) {
      // Takes the most significant byte first in either order: little-endian 41 00 00 00 is read
      // from index 3 down to 0 and gives 0x41.
      auto b = static_cast<unsigned char>(bytes[i + (big_endian ? k : 3 - k)]);
      c = c << 8 | b;
    }
    AppendUtf8(out, c);  // out-of-range values and surrogates come out as U+FFFD
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacementCharacter);
  return out;
}

// The whole file under a shared advisory lock.
std::string ReadAllBytes(std::string_view path) {
  if (path.empty()) throw EmptyArgumentError("path");
  std::string p(path);
  OpenFile file(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) throw FileSystemError(errno, path);
  struct stat info;
  if (::fstat(file.fd(), &info) != 0) throw FileSystemError(errno, path);
  if (S_ISDIR(info.st_mode)) throw FileSystemError(EISDIR, path);
  // Does not wait: a conflicting exclusive lock makes this fail at once.
  if (::flock(file.fd(), LOCK_SH | LOCK_NB) != 0) throw FileSystemError(errno, path);
  if (info.st_size > kMaxFileSize) {
    throw FileTooLongError(path);
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno, path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // The file may grow after fstat, so the limit is tested again on the bytes received.
    if (bytes.size() > static_cast<size_t>(kMaxFileSize)) {
      throw FileTooLongError(path);
    }
  }
  return bytes;
}

}  // namespace

std::string DecodeText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return SanitizeUtf8(bytes.substr(3));
  // Must come before the UTF-16 test, because this mark also begins with FF FE and the text would
  // otherwise decode as UTF-16 with a leading U+0000.
  if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return DecodeUtf32(bytes.substr(4), false);
  if (bytes.starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), true);
  if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return DecodeUtf32(bytes.substr(4), true);
  return SanitizeUtf8(bytes);
}

std::string ReadAllText(std::string_view path) {
  std::string bytes = ReadAllBytes(path);
  // Valid UTF-8, the usual case, keeps its buffer: no second copy of a big file.
  const bool utf8_mark = bytes.starts_with("\xEF\xBB\xBF");
  // FF FE covers little-endian UTF-32 too, which DecodeText tells apart.
  const bool other_mark = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
                          bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4));
  if (!other_mark && IsValidUtf8(std::string_view(bytes).substr(utf8_mark ? 3 : 0))) {
    if (utf8_mark) bytes.erase(0, 3);
    return bytes;
  }
  return DecodeText(bytes);
}

}  // namespace tessaline

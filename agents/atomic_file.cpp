#include "agents/atomic_file.h"

#include <cerrno>
#include <optional>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>

#include "agents/file_system.h"
#include "base/unicode.h"

namespace tessaline {

namespace {

// Texts of this many UTF-16 code units or more get their size reserved first.
constexpr size_t kReserveFromUnits = 8192;

// A random version-4 UUID as 32 lower-case hex digits, from the kernel's
// cryptographically secure source.
std::string RandomUuidHex(std::string_view path) {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError(errno, path);
    }
    filled += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

}  // namespace

void AtomicWriteAsync(std::string_view path, std::string_view text, bool owner_only) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) throw EmptyArgumentError("path");
  CreateDirectory(slash == 0 ? std::string_view("/") : path.substr(0, slash));

  const std::string target(path);
  const std::string temporary = target + ".tmp-" + RandomUuidHex(path);
  // Valid text, the usual case, is written as it is, without a copy.
  std::string sanitized;
  std::string_view bytes = text;
  if (!IsValidUtf8(text)) bytes = sanitized = SanitizeUtf8(text);
  // A UTF-8 byte is at most one UTF-16 unit and three bytes at least one, so
  // the units need counting only in between.
  const bool reserve = bytes.size() >= 3 * kReserveFromUnits ||
                       (bytes.size() >= kReserveFromUnits && Utf16Length(bytes) >= kReserveFromUnits);
  WriteNewFile(temporary, bytes, owner_only ? 0600 : 0666, reserve);

  if (FileExists(target)) {
    // The copy's own temporary name: ".bak" before ".tmp-" keeps it apart from
    // every temporary file of the target.
    const std::string backup = target + ".bak";
    CopyFile(target, backup, owner_only ? std::optional<mode_t>(0600) : std::nullopt,
             backup + ".tmp-" + RandomUuidHex(backup));
  }
  MoveFile(temporary, target);
  // The umask may have left the temporary file narrower than 0600.
  if (owner_only && ::chmod(target.c_str(), 0600) != 0) throw FileSystemError(errno, target);
}

}  // namespace tessaline

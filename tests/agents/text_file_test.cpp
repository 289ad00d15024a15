/*
 * Checks how raw bytes become UTF-8 text and how reading a file fails. The decoding cases hand
 * their bytes straight to DecodeText, so they touch no file, while the ReadAllText tests work on
 * real files in a temporary directory made for each test. Failures go through one helper that
 * compares the error kind and the whole message.
 */
#include "agents/text_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;

// Takes the bytes as numbers because a plain literal turned into std::string would end at its
// first zero byte, and the UTF-16 and UTF-32 cases need zeros inside.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// FF FE opens both the UTF-16 LE and the UTF-32 LE mark, so the longer FF FE 00 00 has to win for
// the UTF-32 case to give "k". In the UTF-16 BE pair, D83D DE00 is 0x10000 + 0x3D * 0x400 + 0x200
// = U+1F600.
TEST(DecodeText, ByteOrderMarks) {
  const struct {
    std::string bytes;
    std::string text;
  } kCases[] = {
      {"", ""},
      {"key\n", "key\n"},
      {B({0xEF, 0xBB, 0xBF}) + "key", "key"},
      {B({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}), "\xEF\xBB\xBF"},  // only the first mark is dropped
      {B({0xFF, 0xFE, 'k', 0, 0xE9, 0}), "k\xC3\xA9"},             // UTF-16 LE
      {B({0xFE, 0xFF, 0, 'k', 0xD8, 0x3D, 0xDE, 0x00}), "k\xF0\x9F\x98\x80"},  // UTF-16 BE pair
      {B({0xFF, 0xFE, 0, 0, 'k', 0, 0, 0}), "k"},                  // UTF-32 LE
      {B({0, 0, 0xFE, 0xFF, 0, 0x01, 0xF6, 0x00}), "\xF0\x9F\x98\x80"},  // UTF-32 BE
      // Invalid bytes become U+FFFD and nothing else changes.
      {B({'a', 0xFF, 'b', '\r', '\n'}), "a\xEF\xBF\xBD" "b\r\n"},
      {B({0xC3}), "\xEF\xBF\xBD"},
      {B({0xE2, 0x82, 'x'}), "\xEF\xBF\xBDx"},                     // a cut sequence is one U+FFFD
      {B({0xED, 0xA0, 0x80}), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {B({0xFF, 0xFE, 0x00, 0xD8, 'a', 0}), "\xEF\xBF\xBD" "a"},  // lone high surrogate
      {B({0xFF, 0xFE, 'a'}), "\xEF\xBF\xBD"},                      // odd byte at the end
      {B({0xFF, 0xFE, 0, 0, 0, 0, 0x11, 0}), "\xEF\xBF\xBD"},      // above U+10FFFF
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(DecodeText(c.bytes), c.text);
  }
}

// A read that succeeds is reported by ADD_FAILURE; without it the test would pass silently when
// nothing is thrown.
void ExpectFailure(const std::string& path, ErrorKind kind, const std::string& message) {
  try {
    ReadAllText(path);
    ADD_FAILURE() << "no failure for " << path;
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), kind);
    EXPECT_EQ(e.message(), message);
  }
}

TEST(ReadAllText, FailuresNameTheFullPath) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  ::mkdir(dir.Join("folder").c_str(), 0755);
  ::symlink(dir.Join("nowhere").c_str(), dir.Join("dangling").c_str());
  ExpectFailure(dir.Join("missing"), ErrorKind::kFileNotFound, "Could not find file '" + d + "/missing'.");
  ExpectFailure(dir.Join("no/such/file"), ErrorKind::kDirectoryNotFound,
                "Could not find a part of the path '" + d + "/no/such/file'.");
  // A directory exists but is no readable text, and it counts as denied access, not as a missing
  // file.
  ExpectFailure(dir.Join("folder"), ErrorKind::kAccessDenied, "Access to the path '" + d + "/folder' is denied.");
  // The link itself exists; the message names the link, not the target it points to.
  ExpectFailure(dir.Join("dangling"), ErrorKind::kFileNotFound, "Could not find file '" + d + "/dangling'.");
  // The message holds the normalised path: "folder/.." cancels out and "." drops away, which
  // leaves /x/y.
  ExpectFailure(dir.Join("folder/../x/./y"), ErrorKind::kDirectoryNotFound,
                "Could not find a part of the path '" + d + "/x/y'.");
  ExpectFailure("", ErrorKind::kArgument, "The value cannot be an empty string. (Parameter 'path')");
  WriteFile(dir.Join("plain"), "x");
  // A plain file in the middle of a path counts as a missing directory, the same as a parent that
  // does not exist.
  ExpectFailure(dir.Join("plain/inside"), ErrorKind::kDirectoryNotFound,
                "Could not find a part of the path '" + d + "/plain/inside'.");
  if (::geteuid() != 0) {  // root reads whatever the mode says
    WriteFile(dir.Join("secret"), "x");
    ::chmod(dir.Join("secret").c_str(), 0);
    ExpectFailure(dir.Join("secret"), ErrorKind::kAccessDenied, "Access to the path '" + d + "/secret' is denied.");
  }
}

TEST(ReadAllText, ReadsLargeFilesWhole) {
  ScopedTempDir dir;
  // 196625 bytes, 17 more than three times 65536, so the length is no multiple of that size.
  std::string big(3 * 65536 + 17, 'k');
  WriteFile(dir.Join("big"), big);
  EXPECT_EQ(ReadAllText(dir.Join("big")), big);
}

}  // namespace
}  // namespace tessaline

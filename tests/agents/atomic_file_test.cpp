/*
 * Exercises `AtomicWriteAsync` on real files in temporary folders and checks what is on disk after
 * success, failure or a kill. The expected sequence is that the new text goes whole into a ".tmp-"
 * file beside the target, the old target is copied to ".bak" through a temporary file of its own,
 * and a rename then puts the new text in place. Each test arranges files, modes and times, writes,
 * and compares contents, modes and leftovers. Cases that need another user, a file size limit or a
 * sudden death run the writer in a child process, so that the test process keeps its own state.
 */
#include "agents/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "agents/file_system.h"
#include "base/error.h"
#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"
#include "tests/support/file_status.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;


// The umask belongs to the whole process, so it must be put back when a test ends, even by a
// failed ASSERT. Copying is disabled because a second destructor would restore it again.
class ScopedUmask {
 public:
  // `umask` sets the new mask and returns the old one in the same call.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

using testing::Exists;
using testing::ExpectOldTimes;
using testing::IsRegularFile;
using testing::kNoFailure;
using testing::kOldTimes;
using testing::LockHolder;
using testing::MessageInChild;
using testing::MessageOf;
using testing::ModeOf;
using testing::SetOldTimes;

// `lstat` does not follow links, so a link to a folder is not a folder here. A missing path gives
// false.
bool IsFolder(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsLink(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The temporary files "<name>.tmp-*" in `folder`, as full paths, sorted.
std::vector<std::string> TemporaryFiles(const std::string& folder, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string file = entry.path().filename().string();
    // ".tmp-" must follow the name directly, so a search for "config.json" does not pick up
    // "config.json.bak.tmp-..." files. The tests rely on this to count the two kinds apart.
    if (file.starts_with(name + ".tmp-")) found.push_back(folder + "/" + file);
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

// `target` + ".tmp-" + a version-4 UUID in 32 lower-case hex digits.
bool IsTemporaryName(std::string_view name, std::string_view target) {
  const std::string_view prefix = ".tmp-";
  // The first test guarantees that `name` is at least as long as `target`, so `substr` cannot
  // throw. Both may be full paths, as long as they share the same folder part.
  if (!name.starts_with(target) || name.substr(target.size(), prefix.size()) != prefix) return false;
  std::string_view digits = name.substr(target.size() + prefix.size());
  // The length is tested before the digits are indexed. Without hyphens, digit 12 opens the third
  // UUID group and holds the version, and digit 16 opens the fourth and holds the variant, which
  // is 8, 9, a or b.
  return digits.size() == 32 && digits.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
         digits[12] == '4' && std::string_view("89ab").find(digits[16]) != std::string_view::npos;
}

// One row of the mode table; the modes are octal permission bits.
struct ModeCase {
  mode_t umask;
  bool owner_only;
  mode_t previous;   // the target's mode before the write
  mode_t target;     // after the write
  mode_t backup;     // of the ".bak" copy
  mode_t temporary;  // of a temporary file left by a failed rename
};

// An ordinary write gives the target 0666 less the umask: 022 leaves 0644 and 0277 leaves 0400.
// Its backup keeps the permission bits of the old target. An owner-only write ends with 0600 on
// both, whatever the umask and the old mode were.
const ModeCase kModeCases[] = {
    {022, false, 0640, 0644, 0640, 0644},
    {022, true, 0644, 0600, 0600, 0600},
    {0277, false, 0640, 0400, 0640, 0400},
    {0277, true, 0644, 0600, 0600, 0400},  // the umask narrows the temporary file only
    {0, false, 0666, 0666, 0666, 0666},
    {0, true, 0666, 0600, 0600, 0600},
    {022, false, 0600, 0644, 0600, 0644},   // the new file never takes the old mode
    {022, false, 07754, 0644, 0754, 0644},  // set-id and sticky bits stay behind
    {0277, true, 07777, 0600, 0600, 0400},
};

TEST(AtomicWriteAsync, ModesOfTargetBackupAndTemporaryFile) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "umask " << c.umask << " owner_only " << c.owner_only
                                      << " previous " << c.previous);
    ScopedTempDir dir;
    // Set after the temporary folder exists: a folder created under umask 0277 would lack the
    // owner's write bit.
    ScopedUmask umask(c.umask);
    const std::string target = dir.Join("config.json");
    WriteFile(target, "first");
    // `chmod` is not subject to the umask, so the starting mode is exactly the one in the table.
    ASSERT_EQ(::chmod(target.c_str(), c.previous), 0);
    SetOldTimes(target);

    AtomicWriteAsync(target, "second", c.owner_only);

    EXPECT_EQ(ReadFile(target), "second");
    EXPECT_TRUE(IsRegularFile(target));
    EXPECT_EQ(ModeOf(target), c.target);
    // The times are checked before the copy is read, because reading may change the access time.
    ExpectOldTimes(target + ".bak");
    EXPECT_EQ(ReadFile(target + ".bak"), "first");
    EXPECT_EQ(ModeOf(target + ".bak"), c.backup);
    EXPECT_TRUE(TemporaryFiles(dir.path(), "config.json").empty());

    // A folder at the target stops the write at the rename, after the temporary file is made.
    const std::string folder = dir.Join("folder");
    // Under umask 0277 this folder gets mode 0500, which does no harm: the temporary file is made
    // beside it, not in it.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_NE(MessageOf([&] { AtomicWriteAsync(folder, "text", c.owner_only); }), kNoFailure);
    std::vector<std::string> left = TemporaryFiles(dir.path(), "folder");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ModeOf(left[0]), c.temporary);
  }
}

// Only one generation is kept: the third write moves "two" into the backup and "one" is gone.
TEST(AtomicWriteAsync, SecondWriteKeepsFirstVersionInBackup) {
  ScopedTempDir dir;
  ScopedUmask umask(022);
  const std::string target = dir.Join("opencode.json");

  AtomicWriteAsync(target, "one", false);
  EXPECT_EQ(ReadFile(target), "one");
  EXPECT_FALSE(Exists(target + ".bak"));
  SetOldTimes(target);

  // A reader that has the old file open goes on reading the old bytes.
  int reader = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  AtomicWriteAsync(target, "two", false);
  char buffer[8] = {};
  // Three bytes come back through the old descriptor although the path now leads to new content,
  // so the target was replaced by a new file and not overwritten. The zeroed buffer ends the
  // string.
  EXPECT_EQ(::pread(reader, buffer, sizeof buffer, 0), 3);
  EXPECT_EQ(std::string(buffer), "one");
  ::close(reader);

  EXPECT_EQ(ReadFile(target), "two");
  ExpectOldTimes(target + ".bak");
  EXPECT_EQ(ReadFile(target + ".bak"), "one");

  AtomicWriteAsync(target, "three", false);
  EXPECT_EQ(ReadFile(target), "three");
  EXPECT_EQ(ReadFile(target + ".bak"), "two");
  EXPECT_TRUE(TemporaryFiles(dir.path(), "opencode.json").empty());
}

// With nothing to copy, the backup step is skipped, so an older ".bak" keeps both its bytes and
// its times.
TEST(AtomicWriteAsync, NoTargetLeavesExistingBackupAsItWas) {
  ScopedTempDir dir;
  const std::string target = dir.Join("auth.json");
  WriteFile(target + ".bak", "stale");
  SetOldTimes(target + ".bak");

  AtomicWriteAsync(target, "fresh", true);

  EXPECT_EQ(ReadFile(target), "fresh");
  ExpectOldTimes(target + ".bak");
  EXPECT_EQ(ReadFile(target + ".bak"), "stale");
}

TEST(AtomicWriteAsync, OwnerOnlyBackupIsANewFileThatEarlierReadersCannotSee) {
  ScopedTempDir dir;
  ScopedUmask umask(022);
  const std::string target = dir.Join("auth.json");
  WriteFile(target, "key-1");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  WriteFile(target + ".bak", "old backup");
  ASSERT_EQ(::chmod((target + ".bak").c_str(), 0644), 0);
  // Opened while the old copy was readable by everyone: must not see the key.
  int reader = ::open((target + ".bak").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  AtomicWriteAsync(target, "key-2", true);

  char buffer[16] = {};
  // One byte is held back so that the zeroed buffer stays terminated. All ten bytes of the old
  // backup are still there for the descriptor opened earlier, while the path leads to a new file.
  EXPECT_EQ(::pread(reader, buffer, sizeof buffer - 1, 0), 10);
  EXPECT_EQ(std::string(buffer), "old backup");
  ::close(reader);
  EXPECT_EQ(ReadFile(target + ".bak"), "key-1");
  // The old copy had 0644; the new one must not inherit that.
  EXPECT_EQ(ModeOf(target + ".bak"), 0600u);
  EXPECT_EQ(ReadFile(target), "key-2");
  EXPECT_EQ(ModeOf(target), 0600u);
}

// `text` is what the caller passes, `bytes` what the file must then hold.
struct TextCase {
  std::string text;
  std::string bytes;
};

TEST(AtomicWriteAsync, WritesTheTextAsUtf8WithNothingAdded) {
  // Some literals are split in two because a \x escape takes in every hex digit that follows, and
  // "b" is one. A sequence cut short becomes one replacement character, while the encoded
  // surrogate becomes three, one for each byte.
  const TextCase cases[] = {
      {"", ""},
      {"no line end", "no line end"},
      {"  padded\n\n", "  padded\n\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},        // an invalid byte
      {"x\xE2\x82", "x\xEF\xBF\xBD"},            // a sequence cut short
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
  };
  ScopedTempDir dir;
  for (const TextCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    // The name is the same for every case, so later cases also replace an existing file, sometimes
    // with a shorter text.
    const std::string target = dir.Join("file.txt");
    AtomicWriteAsync(target, c.text, false);
    EXPECT_EQ(ReadFile(target), c.bytes);
  }
}

// The texts have 8191, 8192, 24576, 16384 and 471428 bytes. They go to the same target in turn, so
// the fourth write also has to shrink the file.
TEST(AtomicWriteAsync, LargeTextsAreWrittenWhole) {
  std::string euros, faces, mixed;
  for (int i = 0; i < 8192; ++i) euros += "\xE2\x82\xAC";           // 8192 units, 24576 bytes
  for (int i = 0; i < 4096; ++i) faces += "\xF0\x9F\x98\x80";       // 8192 units as surrogate pairs
  // Every seventh line is a two-byte character and a line feed, the others five bytes, so
  // multi-byte characters fall at shifting offsets.
  for (int i = 0; i < 100000; ++i) mixed += i % 7 ? "line\n" : "\xC3\xA9\n";
  const std::string texts[] = {std::string(8191, 'a'), std::string(8192, 'a'), euros, faces, mixed};
  for (bool owner_only : {false, true}) {
    ScopedTempDir dir;
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::Message() << text.size() << " bytes, owner_only " << owner_only);
      const std::string target = dir.Join("models.json");
      AtomicWriteAsync(target, text, owner_only);
      // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes.
      EXPECT_TRUE(ReadFile(target) == text);
      struct stat info;
      ASSERT_EQ(::stat(target.c_str(), &info), 0);
      EXPECT_EQ(static_cast<size_t>(info.st_size), text.size());
    }
  }
}

// New folders get the usual 0777 less the umask: 0755 under 022 and 0750 under 027.
TEST(AtomicWriteAsync, CreatesEveryMissingFolder) {
  for (mode_t mask : {mode_t{022}, mode_t{027}}) {
    SCOPED_TRACE(::testing::Message() << std::oct << "umask " << mask);
    ScopedTempDir dir;
    ScopedUmask umask(mask);
    const std::string target = dir.Join("a/b/c/config.toml");
    AtomicWriteAsync(target, "model = \"x\"", false);
    EXPECT_EQ(ReadFile(target), "model = \"x\"");
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
      EXPECT_TRUE(IsFolder(dir.Join(folder))) << folder;
      EXPECT_EQ(ModeOf(dir.Join(folder)), 0777 & ~mask) << folder;
    }
  }
}

TEST(AtomicWriteAsync, ExistingFolderAndLinkToFolderAreUsedUnchanged) {
  ScopedTempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("real").c_str(), 0751), 0);
  // `mkdir` is subject to the umask, and 027 would leave 0750, so the mode is set again
  // explicitly.
  ASSERT_EQ(::chmod(dir.Join("real").c_str(), 0751), 0);
  ASSERT_EQ(::symlink("real", dir.Join("link").c_str()), 0);

  AtomicWriteAsync(dir.Join("link/config.toml"), "one", false);
  // The link and the "./" both lead to the same file, so this second write finds the first one's
  // text and backs it up.
  AtomicWriteAsync(dir.Join("real/./config.toml"), "two", false);

  EXPECT_EQ(ModeOf(dir.Join("real")), 0751u);
  EXPECT_TRUE(IsLink(dir.Join("link")));
  EXPECT_EQ(ReadFile(dir.Join("real/config.toml")), "two");
  EXPECT_EQ(ReadFile(dir.Join("real/config.toml.bak")), "one");
}

// The current folder is shared by the whole process, so both messages are only collected here and
// judged after the change back. A bare file name, which has no folder part, is refused like an
// empty path, while "./sub/" is accepted and created.
TEST(AtomicWriteAsync, RelativePathIsWrittenFromTheCurrentFolder) {
  ScopedTempDir dir;
  std::vector<char> previous(PATH_MAX);
  ASSERT_NE(::getcwd(previous.data(), previous.size()), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);

  std::string bare = MessageOf([] { AtomicWriteAsync("settings.json", "x", false); });
  std::string relative = MessageOf([] { AtomicWriteAsync("./sub/settings.json", "y", false); });

  ASSERT_EQ(::chdir(previous.data()), 0);
  EXPECT_EQ(bare, "The value cannot be an empty string. (Parameter 'path')");
  EXPECT_FALSE(Exists(dir.Join("settings.json")));
  EXPECT_EQ(relative, kNoFailure);
  EXPECT_EQ(ReadFile(dir.Join("sub/settings.json")), "y");
  // Apart from the one that the relative write made, the folder stays empty.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(AtomicWriteAsync, EmptyPathFailsBeforeWriting) {
  EXPECT_EQ(MessageOf([] { AtomicWriteAsync("", "x", true); }),
            "The value cannot be an empty string. (Parameter 'path')");
}

// The two steps treat a link differently. The copy reads through it, so ".bak" receives the bytes,
// times and mode of "real.json"; the rename replaces the link itself, so "real.json" is not
// touched.
TEST(AtomicWriteAsync, LinkTargetIsReplacedAndItsFileLeftUnchanged) {
  for (bool owner_only : {false, true}) {
    SCOPED_TRACE(owner_only);
    ScopedTempDir dir;
    ScopedUmask umask(022);
    const std::string target = dir.Join("config.json");
    WriteFile(dir.Join("real.json"), "pointed-to");
    ASSERT_EQ(::chmod(dir.Join("real.json").c_str(), 0640), 0);
    SetOldTimes(dir.Join("real.json"));
    ASSERT_EQ(::symlink("real.json", target.c_str()), 0);

    AtomicWriteAsync(target, "new", owner_only);

    EXPECT_TRUE(IsRegularFile(target));
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(ReadFile(dir.Join("real.json")), "pointed-to");
    EXPECT_EQ(ModeOf(dir.Join("real.json")), 0640u);
    ExpectOldTimes(target + ".bak");
    EXPECT_EQ(ReadFile(target + ".bak"), "pointed-to");
    EXPECT_EQ(ModeOf(target + ".bak"), owner_only ? 0600u : 0640u);
  }
}

// Following the link would put the old key into "elsewhere", a file that the writer was not asked
// to change.
TEST(AtomicWriteAsync, BackupThatIsALinkIsReplacedNotFollowed) {
  ScopedTempDir dir;
  const std::string target = dir.Join("auth.json");
  WriteFile(target, "key");
  WriteFile(dir.Join("elsewhere"), "untouched");
  ASSERT_EQ(::symlink("elsewhere", (target + ".bak").c_str()), 0);

  AtomicWriteAsync(target, "new key", true);

  EXPECT_TRUE(IsRegularFile(target + ".bak"));
  EXPECT_EQ(ReadFile(target + ".bak"), "key");
  EXPECT_EQ(ReadFile(dir.Join("elsewhere")), "untouched");
}

// The members are functions because paths and messages depend on a temporary folder that does not
// exist until the case runs.
struct LateFailureCase {
  const char* what;
  std::function<void(const std::string& target)> arrange;
  std::function<std::string(const std::string& target)> message;
  std::function<void(const std::string& target)> expect_unchanged;
};

// Failures after the temporary file is written leave it, whole, beside the target.
TEST(AtomicWriteAsync, LateFailureLeavesTheCompleteTemporaryFile) {
  // The three obstacles stop the write at successive points: opening the target for the copy,
  // putting the copy in place, and the final rename. A folder at the target is not copied, hence
  // no ".bak" in the last case.
  const LateFailureCase cases[] = {
      {"a link that leads nowhere, at the backup",
       [](const std::string& target) { ASSERT_EQ(::symlink("missing.json", target.c_str()), 0); },
       [](const std::string& target) { return "Could not find file '" + target + "'."; },
       [](const std::string& target) {
         EXPECT_TRUE(IsLink(target));
         EXPECT_FALSE(Exists(target + ".bak"));
       }},
      {"a folder at the backup path",
       [](const std::string& target) {
         WriteFile(target, "old");
         ASSERT_EQ(::mkdir((target + ".bak").c_str(), 0700), 0);
       },
       [](const std::string& target) { return "Access to the path '" + target + ".bak' is denied."; },
       [](const std::string& target) {
         EXPECT_EQ(ReadFile(target), "old");
         EXPECT_TRUE(IsFolder(target + ".bak"));
       }},
      {"a folder at the target, at the rename",
       [](const std::string& target) { ASSERT_EQ(::mkdir(target.c_str(), 0700), 0); },
       [](const std::string& target) { return "Is a directory : '" + target + "'"; },
       [](const std::string& target) {
         EXPECT_TRUE(IsFolder(target));
         EXPECT_FALSE(Exists(target + ".bak"));
       }},
  };
  for (const LateFailureCase& c : cases) {
    for (bool owner_only : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", owner_only " << owner_only);
      ScopedTempDir dir;
      const std::string target = dir.Join("config.json");
      c.arrange(target);

      EXPECT_EQ(MessageOf([&] { AtomicWriteAsync(target, "complete text", owner_only); }), c.message(target));

      c.expect_unchanged(target);
      // The two kinds of temporary file are treated differently on failure: none is left from the
      // backup copy, while the one with the new text stays.
      EXPECT_TRUE(TemporaryFiles(dir.path(), "config.json.bak").empty());
      std::vector<std::string> left = TemporaryFiles(dir.path(), "config.json");
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(ReadFile(left[0]), "complete text");
    }
  }
}

TEST(AtomicWriteAsync, EachWriteUsesANewVersion4TemporaryName) {
  ScopedTempDir dir;
  const std::string target = dir.Join("config.toml");
  // A folder in the target's place makes the rename fail every time, so each write leaves its
  // temporary file, and with it its name, to be examined.
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);

  constexpr int kWrites = 32;
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_NE(MessageOf([&] { AtomicWriteAsync(target, "text " + std::to_string(i), false); }), kNoFailure);
  }

  // Every failed write leaves its own file; none is reused or removed.
  std::vector<std::string> left = TemporaryFiles(dir.path(), "config.toml");
  ASSERT_EQ(left.size(), static_cast<size_t>(kWrites));
  std::set<std::string> texts;
  for (const std::string& path : left) {
    EXPECT_TRUE(IsTemporaryName(path, target)) << path;
    texts.insert(ReadFile(path));
  }
  // A set drops duplicates, so 32 entries prove that no write overwrote the file of another.
  EXPECT_EQ(texts.size(), static_cast<size_t>(kWrites));
  EXPECT_TRUE(texts.contains("text 0"));
  EXPECT_TRUE(texts.contains("text 31"));
}

// One obstacle on the way to the target, with the message it must cause.
struct FolderCase {
  std::vector<std::string> files;  // made before the write, relative to the temp folder
  std::vector<std::string> dangling_links;
  std::string target;
  std::string message;  // {D} stands for the temp folder
};

TEST(AtomicWriteAsync, FileWhereAFolderIsToBeCreated) {
  // If the obstacle stands where the last folder belongs, the message names it as an existing
  // file. If it stands higher up, the message names the whole folder path: for
  // "a/b/c/d/config.json" with a file at "a/b", that is "a/b/c/d". A doubled slash changes
  // nothing.
  const FolderCase cases[] = {
      // Where the folder itself would go.
      {{"blocker"}, {}, "blocker/config.json", "The file '{D}/blocker' already exists."},
      {{"blocker"}, {}, "blocker//config.json", "The file '{D}/blocker' already exists."},
      // On the way to it: the whole folder path cannot be reached.
      {{"blocker"}, {}, "blocker/sub/config.json", "Could not find a part of the path '{D}/blocker/sub'."},
      {{"a/b"}, {}, "a/b/c/d/config.json", "Could not find a part of the path '{D}/a/b/c/d'."},
      {{}, {"codex"}, "codex/sub/config.toml", "Could not find a part of the path '{D}/codex/sub'."},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.target);
    ScopedTempDir dir;
    for (const std::string& file : c.files) {
      std::filesystem::create_directories(std::filesystem::path(dir.Join(file)).parent_path());
      WriteFile(dir.Join(file), "in the way");
    }
    for (const std::string& link : c.dangling_links) ASSERT_EQ(::symlink("nowhere", dir.Join(link).c_str()), 0);
    std::string message = c.message;
    // Replaces the first {D} only, which is enough because each message holds exactly one.
    message.replace(message.find("{D}"), 3, dir.path());

    EXPECT_EQ(MessageOf([&] { AtomicWriteAsync(dir.Join(c.target), "x", false); }), message);
    // The obstacle itself must survive: it is neither removed nor overwritten.
    for (const std::string& file : c.files) EXPECT_EQ(ReadFile(dir.Join(file)), "in the way");
    for (const std::string& link : c.dangling_links) EXPECT_TRUE(IsLink(dir.Join(link)));
  }
}

// `mkdir` fails on an existing link even if the link leads nowhere, so the link is reported as a
// file in the way.
TEST(AtomicWriteAsync, DanglingLinkWhereAFolderIsToBeCreated) {
  ScopedTempDir dir;
  ASSERT_EQ(::symlink("nowhere", dir.Join("codex").c_str()), 0);
  EXPECT_EQ(MessageOf([&] { AtomicWriteAsync(dir.Join("codex/config.toml"), "x", false); }),
            "The file '" + dir.Join("codex") + "' already exists.");
}

// Folders are made from the top down, and a later failure does not undo them: "made" stays, with
// 0777 less umask 022.
TEST(AtomicWriteAsync, FoldersMadeBeforeAFailureRemain) {
  ScopedTempDir dir;
  ScopedUmask umask(022);
  // The last folder cannot be made: its name is too long.
  const std::string target = dir.Join("made/" + std::string(NAME_MAX + 1, 'n') + "/config.json");
  EXPECT_EQ(MessageOf([&] { AtomicWriteAsync(target, "x", false); }),
            "The path '" + dir.Join("made/" + std::string(NAME_MAX + 1, 'n')) +
                "' is too long, or a component of the specified path is too long.");
  EXPECT_TRUE(IsFolder(dir.Join("made")));
  EXPECT_EQ(ModeOf(dir.Join("made")), 0755u);
}

// `operation` is the `flock` mode that the other holder uses.
struct LockCase {
  const char* locked;  // "" for the target, ".bak" for its copy
  int operation;
  bool fails;
};

TEST(AtomicWriteAsync, LockHeldByAnotherProcess) {
  // The target is only read for the copy, so a shared lock on it does no harm. The backup is to be
  // replaced, so even a shared lock on it stops the write.
  const LockCase cases[] = {
      {"", LOCK_EX, true},
      {"", LOCK_SH, false},  // reading the target beside a reader is fine
      {".bak", LOCK_SH, true},
      {".bak", LOCK_EX, true},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "'" << c.locked << "' " << (c.operation == LOCK_EX ? "LOCK_EX" : "LOCK_SH"));
    ScopedTempDir dir;
    const std::string target = dir.Join("auth.json");
    WriteFile(target, "old");
    WriteFile(target + ".bak", "older");
    const std::string locked = target + c.locked;
    std::string message;
    {
      // The inner block ends the holder's life before the files are read back.
      LockHolder holder(locked, c.operation);
      ASSERT_TRUE(holder.locked());
      message = MessageOf([&] { AtomicWriteAsync(target, "new", true); });
    }
    if (c.fails) {
      EXPECT_EQ(message, "The process cannot access the file '" + locked +
                             "' because it is being used by another process.");
      EXPECT_EQ(ReadFile(target), "old");
      EXPECT_EQ(ReadFile(target + ".bak"), "older");
      std::vector<std::string> left = TemporaryFiles(dir.path(), "auth.json");
      // The lock is met only after the new text has been written, so the complete temporary file
      // is left.
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(ReadFile(left[0]), "new");
    } else {
      EXPECT_EQ(message, kNoFailure);
      EXPECT_EQ(ReadFile(target), "new");
      EXPECT_EQ(ReadFile(target + ".bak"), "old");
    }
  }
}

// Permission bits do not stop root, so the writes run in a child that asks for an unprivileged
// user.
TEST(AtomicWriteAsync, PermissionDenied) {
  ScopedTempDir dir;
  // The child may run as "nobody": it must be able to reach the folders.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string locked = dir.Join("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  // Set again because the umask may have trimmed the mode given to `mkdir`.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // A trial run: the thrown text "skip" comes back as the child's message if that user cannot
  // enter the temporary folder. The denials below would then prove nothing.
  if (MessageInChild([&] { if (::access(dir.path().c_str(), X_OK) != 0) throw Error(ErrorKind::kIo, "skip"); },
                     true) == "skip") {
    GTEST_SKIP() << "the unprivileged user cannot reach " << dir.path();
  }

  // The missing folder is the first thing to be created, so the message names it and not the file.
  EXPECT_EQ(MessageInChild([&] { AtomicWriteAsync(locked + "/sub/config.json", "x", false); }, true),
            "Access to the path '" + locked + "/sub' is denied.");
  EXPECT_FALSE(Exists(locked + "/sub"));

  // Here the folder exists, so the first denial comes from creating the temporary file. Its name
  // is random, so the fixed words around it are cut off and the rest is checked for its form.
  const std::string temporary_denied = MessageInChild([&] { AtomicWriteAsync(locked + "/config.json", "x", true); }, true);
  const std::string before = "Access to the path '", after = "' is denied.";
  ASSERT_TRUE(temporary_denied.starts_with(before) && temporary_denied.ends_with(after)) << temporary_denied;
  EXPECT_TRUE(IsTemporaryName(
      std::string_view(temporary_denied).substr(before.size(), temporary_denied.size() - before.size() - after.size()),
      locked + "/config.json"))
      << temporary_denied;
}

// With a limit of 4096 bytes, the 6000-byte text is cut after 4096, and those bytes stay in the
// temporary file. The failure comes before the backup step, so no ".bak" appears and the target
// keeps its text.
TEST(AtomicWriteAsync, WriteBeyondTheFileSizeLimitKeepsWhatWasWritten) {
  ScopedTempDir dir;
  const std::string target = dir.Join("config.json");
  WriteFile(target, "old");
  const std::string text(6000, 'x');  // below the size from which space is reserved

  std::string message = MessageInChild([&] {
    // By default this signal ends the process; once ignored, the write past the limit returns an
    // error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered, and only in the child, so the test process can still write
    // large files.
    limit.rlim_cur = 4096;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw Error(ErrorKind::kIo, "setrlimit failed");
    AtomicWriteAsync(target, text, false);
  });

  EXPECT_EQ(message, "Specified file length was too large for the file system. (Parameter 'value')");
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_FALSE(Exists(target + ".bak"));
  std::vector<std::string> left = TemporaryFiles(dir.path(), "config.json");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(ReadFile(left[0]), std::string(4096, 'x'));
}

// Three versions of one file, each of its own length and letter, so that a
// torn copy cannot pass for a whole one.
const std::string& Earlier() {  // in the ".bak" copy before the write
  // 1 MiB, built once and shared by all the tests that use it.
  static const std::string text(1 << 20, 'e');
  return text;
}
const std::string& Previous() {  // the target before the write
  // 6 MiB, the longest of the three, so that a file size limit can stop its copy although the new
  // text fitted.
  static const std::string text(6 << 20, 'p');
  return text;
}
const std::string& Newer() {  // the text that the write brings
  // 2 MiB, which stays below each of the limits used for the copy.
  static const std::string text(2 << 20, 'n');
  return text;
}

// This mode, the target's and the owner-only 0600 all differ, so a mode alone tells which version
// a file came from.
constexpr mode_t kEarlierMode = 0604;   // the ".bak" copy's mode before the write
constexpr mode_t kPreviousMode = 0640;  // the target's

// The old times are set last, since writing the file would change them.
void ArrangeEarlierBackup(const std::string& target) {
  WriteFile(target, Previous());
  ASSERT_EQ(::chmod(target.c_str(), kPreviousMode), 0);
  WriteFile(target + ".bak", Earlier());
  ASSERT_EQ(::chmod((target + ".bak").c_str(), kEarlierMode), 0);
  SetOldTimes(target + ".bak");
}

// The earlier ".bak" copy, whole and as it was.
void ExpectEarlierBackup(const std::string& target) {
  // Times come first here too, because the read below may change the access time.
  ExpectOldTimes(target + ".bak");
  EXPECT_EQ(ModeOf(target + ".bak"), kEarlierMode);
  EXPECT_TRUE(ReadFile(target + ".bak") == Earlier());
}

// Sizes at which a file stops growing: within the copy, which begins once the
// whole new text is in the temporary file.
const rlim_t kSizesWithinTheCopy[] = {(2 << 20) + 1, 3 << 20, (6 << 20) - 1};

// Each limit lets the 2 MiB of new text through and stops the 6 MiB copy: just after it passes the
// length of the new text, half way at 3 MiB, and one byte before its end. Because the copy grows
// under its own temporary name, the earlier ".bak" is not affected.
TEST(AtomicWriteAsync, CopyThatFailsPartWayLeavesTheEarlierBackupWhole) {
  for (bool owner_only : {false, true}) {
    for (rlim_t size : kSizesWithinTheCopy) {
      SCOPED_TRACE(::testing::Message() << "limit " << size << ", owner_only " << owner_only);
      ScopedTempDir dir;
      const std::string target = dir.Join("config.json");
      ArrangeEarlierBackup(target);

      std::string message = MessageInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // The limit applies to each file separately, so the temporary file with the new text does
        // not use up the copy's share.
        limit.rlim_cur = size;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw Error(ErrorKind::kIo, "setrlimit failed");
        AtomicWriteAsync(target, Newer(), owner_only);
      });

      EXPECT_EQ(message, "Specified file length was too large for the file system. (Parameter 'value')");
      ExpectEarlierBackup(target);
      EXPECT_TRUE(ReadFile(target) == Previous());
      EXPECT_TRUE(TemporaryFiles(dir.path(), "config.json.bak").empty());  // the torn copy is gone
      std::vector<std::string> left = TemporaryFiles(dir.path(), "config.json");
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(ReadFile(left[0]) == Newer());
    }
  }
}

// Checks what a writer killed at any point leaves: a target that is the
// previous or the new version, and a ".bak" copy that is a whole earlier one,
// the previous version at the latest once the target is replaced. Then the
// next write goes through beside whatever the killed one left.
void ExpectWholeVersionsAfterKill(const ScopedTempDir& dir, const std::string& target, bool owner_only) {
  const std::string backup = target + ".bak";
  // Taken before any read, so that the access time compared below is the one the writer left.
  struct stat before_reading;
  ASSERT_EQ(::stat(backup.c_str(), &before_reading), 0);
  const std::string now = ReadFile(target);
  ASSERT_TRUE(now == Previous() || now == Newer()) << now.size() << " bytes in the target";
  const std::string copied = ReadFile(backup);
  if (copied == Earlier()) {
    // The target is replaced only after the backup has been renewed, so an earlier backup beside a
    // new target would mean that the previous version was lost.
    EXPECT_TRUE(now == Previous());
    EXPECT_EQ(before_reading.st_mode & 07777, kEarlierMode);
    EXPECT_EQ(before_reading.st_atim.tv_sec, kOldTimes[0].tv_sec);
    EXPECT_EQ(before_reading.st_atim.tv_nsec, kOldTimes[0].tv_nsec);
    EXPECT_EQ(before_reading.st_mtim.tv_sec, kOldTimes[1].tv_sec);
    EXPECT_EQ(before_reading.st_mtim.tv_nsec, kOldTimes[1].tv_nsec);
  } else {
    EXPECT_TRUE(copied == Previous()) << copied.size() << " bytes in the .bak copy";
    // The copy must have its final mode by the time it takes the ".bak" name; a kill between the
    // two steps would otherwise leave a wrong mode behind.
    EXPECT_EQ(before_reading.st_mode & 07777, owner_only ? 0600u : kPreviousMode);
  }
  for (const std::string& copy : TemporaryFiles(dir.path(), "config.json.bak")) {
    EXPECT_TRUE(IsTemporaryName(copy, backup)) << copy;
    // Even an unfinished copy holds the secret text, so for an owner-only write it must be private
    // from the start.
    if (owner_only) {
      EXPECT_EQ(ModeOf(copy), 0600u) << copy;
    }
  }

  EXPECT_EQ(MessageOf([&] { AtomicWriteAsync(target, "after", owner_only); }), kNoFailure);
  // `now` may be the previous or the newer version, depending on where the kill landed; either way
  // it must become the backup of the next write.
  EXPECT_TRUE(ReadFile(backup) == now);
}

// The writer stops itself when a file that it writes reaches `size` bytes and
// is killed there. False when it never got there.
bool KillWriterAtSize(const std::string& target, bool owner_only, rlim_t size) {
  // The child inherits the prepared files' paths and the large texts, so nothing has to be passed
  // to it.
  pid_t pid = ::fork();
  if (pid == 0) {
    struct sigaction action = {};
    // The kernel sends SIGXFSZ at the write that would pass the limit. Stopping there freezes the
    // writer in the middle of its work, with no chance to clean up.
    action.sa_handler = [](int) { ::raise(SIGSTOP); };
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = size;
    if (::sigaction(SIGXFSZ, &action, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    (void)MessageOf([&] { AtomicWriteAsync(target, Newer(), owner_only); });
    // `_exit` skips destructors and exit handlers, so the child does not remove the temporary
    // folder that the parent still needs.
    _exit(0);
  }
  int status = 0;
  // WUNTRACED makes `waitpid` report a stopped child as well as a finished one. A child that ran
  // to its end, or left with 2 because the setup failed, gives false.
  const bool stopped = ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return stopped;
}

// Unlike an ordinary failure, a kill leaves no time to remove the torn copy, so one is expected
// here.
TEST(AtomicWriteAsync, KillDuringTheCopyLeavesWholeVersions) {
  for (bool owner_only : {false, true}) {
    for (rlim_t size : kSizesWithinTheCopy) {
      SCOPED_TRACE(::testing::Message() << "killed at " << size << " bytes, owner_only " << owner_only);
      ScopedTempDir dir;
      const std::string target = dir.Join("config.json");
      ArrangeEarlierBackup(target);

      ASSERT_TRUE(KillWriterAtSize(target, owner_only, size));

      // Killed in the middle of the copy: it is there, torn, beside the earlier one.
      std::vector<std::string> copies = TemporaryFiles(dir.path(), "config.json.bak");
      ASSERT_EQ(copies.size(), 1u);
      // The copy holds exactly the first `size` bytes: a limit of 3 MiB leaves 3 MiB of the
      // previous text.
      EXPECT_TRUE(ReadFile(copies[0]) == Previous().substr(0, size));
      EXPECT_TRUE(ReadFile(target) == Previous());
      ExpectWholeVersionsAfterKill(dir, target, owner_only);
    }
  }
}

TEST(AtomicWriteAsync, KillAtAnyMomentLeavesWholeVersions) {
  // Spread over the writer's run, which takes some milliseconds; wherever each
  // kill lands, the versions must be whole.
  const int kDelaysMicroseconds[] = {0, 100, 300, 1000, 2000, 4000, 8000, 16000, 32000};
  // The kill may land before the child has begun or after it has finished, so no particular state
  // is expected, only one that `ExpectWholeVersionsAfterKill` accepts.
  for (bool owner_only : {false, true}) {
    for (int delay : kDelaysMicroseconds) {
      SCOPED_TRACE(::testing::Message() << "killed after " << delay << " us, owner_only " << owner_only);
      ScopedTempDir dir;
      const std::string target = dir.Join("config.json");
      ArrangeEarlierBackup(target);

      pid_t pid = ::fork();
      if (pid == 0) {
        (void)MessageOf([&] { AtomicWriteAsync(target, Newer(), owner_only); });
        // Leaves without running the destructor of `dir`, which would delete the folder under the
        // parent.
        _exit(0);
      }
      ::usleep(static_cast<useconds_t>(delay));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);

      // Runs after the child has been waited for, so nothing else is writing to the folder during
      // the checks.
      ExpectWholeVersionsAfterKill(dir, target, owner_only);
    }
  }
}

}  // namespace
}  // namespace tessaline

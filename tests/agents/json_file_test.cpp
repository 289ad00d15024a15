/*
 * Checks how a JSON file on disk becomes a JsonObject: which paths count as having no file, how
 * the byte-order mark picks the decoding, and which failure comes out when the content or the path
 * cannot be read. Read writes bytes to the fixture's path and reads them back, and ReadFailure
 * wraps Read to turn a raised error into a kind and message that can be compared. Cases about
 * missing files, links or the path's spelling call ReadJsonObjectAsync directly.
 */
#include "agents/json_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "agents/json_writer.h"
#include "base/error.h"
#include "tests/support/caught_error.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::Failure;
using testing::FailureOf;
using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;

// `text` as UTF-16 bytes in the given order, led by the byte-order mark.
std::string Utf16(std::u16string_view text, bool big_endian) {
  // The mark is U+FEFF in the chosen order, so a reader can tell the order from the first two
  // bytes.
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    // U+00E9 splits into high 0x00 and low 0xE9: big-endian appends 00 E9, little-endian E9 00.
    // The zero byte is appended as a char, so it does not end the string.
    char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

class ReadJsonObjectAsyncTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a file and reads it back as an object.
  JsonObject Read(const std::string& bytes) {
    WriteFile(path_, bytes);
    return ReadJsonObjectAsync(path_);
  }

  // The failure that reading `bytes` raises; none when it reads.
  std::optional<Failure> ReadFailure(const std::string& bytes) {
    return FailureOf([&] { Read(bytes); });
  }

  // Must stay above path_, whose initializer calls dir_.Join; members are built in declaration
  // order.
  ScopedTempDir dir_;
  std::string path_ = dir_.Join("opencode.jsonc");
};

TEST_F(ReadJsonObjectAsyncTest, GivesAnEmptyObjectWithoutAFile) {
  EXPECT_TRUE(ReadJsonObjectAsync(path_).empty());
  EXPECT_FALSE(std::filesystem::exists(path_));  // nothing created

  // Has to follow the existence check above, since this puts a folder at the same path.
  std::filesystem::create_directory(path_);  // a folder is no file
  EXPECT_TRUE(ReadJsonObjectAsync(path_).empty());
  EXPECT_TRUE(ReadJsonObjectAsync("").empty());
}

TEST_F(ReadJsonObjectAsyncTest, ReadsAFileWithCommentsAndTrailingCommas) {
  JsonObject object = Read(
      "// OpenCode settings\n"
      "{\n"
      "  /* the theme */ \"theme\": \"dark\",\n"
      "  \"list\": [1.50, 1E+2, ], // numbers as written\n"
      "  \"name\": \"\\u00e9 \xC3\xA9 \\/\",\n"
      "}\n");
  EXPECT_EQ(WriteIndentedJson(object),
            "{\n"
            "  \"theme\": \"dark\",\n"
            "  \"list\": [\n"
            "    1.50,\n"
            "    1E+2\n"
            "  ],\n"
            "  \"name\": \"\\u00E9 \\u00E9 /\"\n"
            "}");
}

TEST_F(ReadJsonObjectAsyncTest, GivesIndependentObjects) {
  WriteFile(path_, R"({"a": 1})");
  JsonObject first = ReadJsonObjectAsync(path_);
  first.Set("a", JsonValue::Number(2));
  // The change to 2 stays in `first`. Were the object shared between reads, this would find 2
  // instead of the file's 1.
  EXPECT_EQ(ReadJsonObjectAsync(path_).Find("a")->text(), "1");
}

TEST_F(ReadJsonObjectAsyncTest, ReadsByTheByteOrderMark) {
  const std::string plain = R"({"a": "é😀"})";
  const std::string written = "{\n  \"a\": \"\\u00E9\\uD83D\\uDE00\"\n}";
  EXPECT_EQ(WriteIndentedJson(Read(plain)), written);
  EXPECT_EQ(WriteIndentedJson(Read("\xEF\xBB\xBF" + plain)), written);
  EXPECT_EQ(WriteIndentedJson(Read(Utf16(u"{\"a\": \"\u00E9\U0001F600\"}", false))), written);
  EXPECT_EQ(WriteIndentedJson(Read(Utf16(u"{\"a\": \"\u00E9\U0001F600\"}", true))), written);
  // Positions count bytes of the UTF-8 text, without the mark.
  EXPECT_EQ(ReadFailure("\xEF\xBB\xBF x"),
            (Failure{ErrorKind::kJson, "'x' is an invalid start of a value. LineNumber: 0 | BytePositionInLine: 1."}));
  // Counted in UTF-8, { is byte 0, the quote 1, é bytes 2 and 3, the closing quote 4, the blank 5
  // and x 6. Counting UTF-16 units would give 5.
  EXPECT_EQ(ReadFailure(Utf16(u"{\"\u00E9\" x}", false)),
            (Failure{ErrorKind::kJson,
                     "'x' is invalid after a property name. Expected a ':'. LineNumber: 0 | BytePositionInLine: 6."}));
  // Bytes invalid in UTF-8 have become U+FFFD before the parse.
  EXPECT_EQ(WriteIndentedJson(Read("{\"a\": \"\xFF\"}")), "{\n  \"a\": \"\\uFFFD\"\n}");
}

TEST_F(ReadJsonObjectAsyncTest, RefusesAFileWithoutAValue) {
  const std::string no_tokens =
      "The input does not contain any JSON tokens. Expected the input to start with a valid JSON token, when "
      "isFinalBlock is true.";
  EXPECT_EQ(ReadFailure(""), (Failure{ErrorKind::kJson, no_tokens + " LineNumber: 0 | BytePositionInLine: 0."}));
  EXPECT_EQ(ReadFailure("\xEF\xBB\xBF"), (Failure{ErrorKind::kJson, no_tokens + " LineNumber: 0 | BytePositionInLine: 0."}));
  EXPECT_EQ(ReadFailure(" \n\t"), (Failure{ErrorKind::kJson, no_tokens + " LineNumber: 1 | BytePositionInLine: 1."}));
  EXPECT_EQ(ReadFailure("// nothing\n"), (Failure{ErrorKind::kJson, no_tokens + " LineNumber: 1 | BytePositionInLine: 0."}));
  EXPECT_EQ(ReadFailure("/* nothing */"), (Failure{ErrorKind::kJson, no_tokens + " LineNumber: 0 | BytePositionInLine: 13."}));
}

TEST_F(ReadJsonObjectAsyncTest, RefusesATopLevelThatIsNoObject) {
  // The path exactly as given, not made absolute or tidied.
  std::string path = dir_.path() + "//./config.json";
  // Each text is valid JSON, so the failure is kInvalidOperation with the path, not kJson with a
  // position.
  for (const char* text : {"null", "[]", "[{}]", "\"{}\"", "12", "true", "false", "// c\n null // c"}) {
    SCOPED_TRACE(text);
    WriteFile(path, text);
    EXPECT_EQ(FailureOf([&] { ReadJsonObjectAsync(path); }),
              (Failure{ErrorKind::kInvalidOperation, path + " must contain a JSON object."}));
  }
}

TEST_F(ReadJsonObjectAsyncTest, ReportsAFileThatVanishedBehindALink) {
  // A link that leads nowhere counts as a file, so the read itself fails.
  ASSERT_EQ(::symlink(dir_.Join("missing.json").c_str(), path_.c_str()), 0);
  // The message names the link that was asked for, not the missing target.
  EXPECT_EQ(FailureOf([&] { ReadJsonObjectAsync(path_); }),
            (Failure{ErrorKind::kFileNotFound, "Could not find file '" + path_ + "'."}));
}

TEST_F(ReadJsonObjectAsyncTest, FollowsALinkToAFile) {
  WriteFile(dir_.Join("real.json"), R"({"via": "link"})");
  ASSERT_EQ(::symlink(dir_.Join("real.json").c_str(), path_.c_str()), 0);
  EXPECT_EQ(ReadJsonObjectAsync(path_).Find("via")->text(), "link");
  // Reading through the link leaves the target's bytes as they were.
  EXPECT_EQ(ReadFile(dir_.Join("real.json")), R"({"via": "link"})");
}

}  // namespace
}  // namespace tessaline

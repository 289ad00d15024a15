// The credential command as Codex runs it: a whole process, its exact output
// and exit code.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunTool;
using testing::ScopedTempDir;
using testing::WriteFile;

// Runs the tool with the three locale variables unset unless the caller gives them. emplace leaves
// an existing entry alone, so a LANG passed in survives while LC_ALL and LC_MESSAGES are still
// unset. Otherwise the locale of the machine running the tests could change the output encoding.
ProcessResult Serve(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env = {}) {
  ProcessOptions options;
  options.args = args;
  env.emplace("LC_ALL", std::nullopt);
  env.emplace("LC_MESSAGES", std::nullopt);
  env.emplace("LANG", std::nullopt);
  options.env = env;
  return RunTool(options);
}

TEST(CredentialCommand, PrintsTheFileTextAndNothingElse) {
  ScopedTempDir dir;
  // The output is UTF-8 because no locale is set. In the UTF-16 row FF FE marks the low byte as
  // first, so 6B 00 E9 00 reads as k and e-acute and is printed as 6B C3 A9.
  const struct {
    std::string bytes;
    std::string printed;
  } kCases[] = {
      {"sk-test-123", "sk-test-123"},
      {"sk-line\n", "sk-line\n"},                     // a line end in the file is printed too
      {"", ""},                                       // empty file: empty output, still 0
      {"\xEF\xBB\xBFsk-bom", "sk-bom"},               // the mark is no part of the text
      {std::string("\xFF\xFEk\0\xE9\0", 6), "k\xC3\xA9"},  // UTF-16 re-encoded as UTF-8
      {"  spaced  ", "  spaced  "},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    // Each case gets a file of its own (key0, key1 and so on), so no row can pass on the text of
    // an earlier one.
    std::string path = dir.Join("key" + std::to_string(n++));
    WriteFile(path, c.bytes);
    ProcessResult result = Serve({"--print-codex-key", "--credential", path});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.printed);
    EXPECT_EQ(result.err, "");
  }
}

TEST(CredentialCommand, OptionScanChoosesTheRoad) {
  ScopedTempDir dir;
  std::string path = dir.Join("key");
  WriteFile(path, "sk-1");
  // Another argument between the two options, and a relative path.
  EXPECT_EQ(Serve({"--print-codex-key", "x", "--credential", path}).out, "sk-1");
  // The order of the options is free, but "y" is needed: --print-codex-key counts only when
  // another argument follows it.
  EXPECT_EQ(Serve({"--credential", path, "--print-codex-key", "y"}).out, "sk-1");
  ProcessOptions relative;
  relative.args = {"--print-codex-key", "--credential", "key"};
  // The bare name "key" is looked up from here.
  relative.working_directory = dir.path();
  EXPECT_EQ(RunTool(relative).out, "sk-1");
  // --print-codex-key as the last argument is never found: the interactive road.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--credential", path, "--print-codex-key"},
                                              {"--print-codex-key", "--credential"},
                                              {"--PRINT-CODEX-KEY", "--credential", path}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult result = Serve(args);
    // Only the absence of the key is checked. The second list names no path, and the third shows
    // that the option is matched with its case.
    EXPECT_EQ(result.out.find("sk-1"), std::string::npos);
  }
}

TEST(CredentialCommand, UnreadableFileTakesTheFailureRoad) {
  ScopedTempDir dir;
  const std::string& d = dir.path();
  WriteFile(dir.Join("file"), "x");
  const struct {
    std::string path;
    std::string description;
  } kCases[] = {
      {dir.Join("missing"), "FileNotFoundError: Could not find file '" + d + "/missing'."},
      {dir.Join("none/key"), "DirectoryNotFoundError: Could not find a part of the path '" + d + "/none/key'."},
      {d, "UnauthorizedAccessError: Access to the path '" + d + "' is denied."},
      {"", "ArgumentError: The value cannot be an empty string. (Parameter 'path')"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    // NO_COLOR is unset so that the check for escape codes below cannot pass merely because the
    // variable was inherited.
    ProcessResult result = Serve({"--print-codex-key", "--credential", c.path}, {{"NO_COLOR", std::nullopt}});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "");
    std::smatch match;
    // [^]* also matches line ends, which '.' does not, so the group holds everything after the log
    // line.
    ASSERT_TRUE(std::regex_match(result.out, match, std::regex(R"(\[\d\d:\d\d:\d\d ERR\] Setup failed\.\n([^]*))")))
        << result.out;
    EXPECT_EQ(match[1].str(), c.description + "\nPress Enter to exit.\n");
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  }
}

TEST(CredentialCommand, TextIsEncodedForTheLocale) {
  ScopedTempDir dir;
  std::string path = dir.Join("key");
  WriteFile(path, "k\xC3\xA9\xE2\x82\xAC");  // k, e-acute, euro sign
  // Latin-1 has e-acute at E9 but no euro sign, whose three bytes become one '?'.
  EXPECT_EQ(Serve({"--print-codex-key", "--credential", path}, {{"LANG", "de_DE.ISO-8859-1"}}).out, "k\xE9?");
  EXPECT_EQ(Serve({"--print-codex-key", "--credential", path}, {{"LC_ALL", "C.UTF-8"}, {"LANG", "x.ascii"}}).out,
            "k\xC3\xA9\xE2\x82\xAC");
}

}  // namespace
}  // namespace tessaline

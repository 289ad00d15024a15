#include "agents/codex_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agents/codex_catalogue.h"
#include "base/error.h"
#include "tests/support/caught_error.h"
#include "tests/support/codex_config_text.h"
#include "tests/support/file_status.h"
#include "tests/support/process.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)
#include <toml++/toml.h>
#endif

namespace tessaline {
namespace {

using testing::CodexConfigText;
using testing::Exists;
using testing::ModeOf;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::Quoted;
using testing::ReadFile;
using testing::RunTool;
using testing::ScopedTempDir;
using testing::WriteFile;

// The writer appends "/v1" to this for base_url, as the expected texts show.
constexpr const char* kEndpoint = "https://gateway.example";
constexpr const char* kKey = "sk-test-\xC3\xA9 key ";  // kept as typed: non-ASCII, inner and trailing blank
// Nothing has to exist at this path; the tests that use it compare it as text and never start it.
constexpr const char* kFakeExe = "/opt/tessaline/bin/tessaline-setup-cli";

using testing::kNoFailure;
using testing::MessageOf;
using testing::ScopedEnvironment;
using testing::ScopedWorkingFolder;

TessalineModel Model(std::optional<std::string> id, std::optional<std::string> display_name = std::nullopt) {
  TessalineModel model;
  model.Id = std::move(id);
  model.DisplayName = std::move(display_name);
  return model;
}

// Built once on the first call and then shared, so it can serve as a default argument taken by
// reference.
const ModelList& TwoModels() {
  static const ModelList models = {Model("alpha-1"), Model("beta-2", "Beta Two")};
  return models;
}

// A folder that is missing or cannot be opened gives an empty set and no exception, because the
// iterator reports through the error code. An empty result therefore does not prove that the
// folder exists.
std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Gives an empty string when the path cannot be resolved, which never equals an absolute path.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Splits at line feeds only, so a carriage return stays at the end of its line. Text that ends in
// a line feed gives one more, empty element: a written config with no kept text has 19 lines and
// yields 20 elements, which is the size that later tests assert.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.emplace_back(text.substr(start, end - start));
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

// Reads the TOML basic strings of one written line in order. The writer
// escapes only backslash and double quote, so nothing else needs undoing.
std::vector<std::string> BasicStrings(std::string_view line) {
  std::vector<std::string> strings;
  // The inner loop stops on the closing quote and the outer step moves past it, so that quote does
  // not start another string. For the text "a\"b" the backslash is skipped, the quote after it is
  // taken as it stands, and the value is a"b.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    std::string value;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    strings.push_back(value);
  }
  return strings;
}

// Most cases write into CODEX_HOME below a temporary folder, with HOME set to
// another one and a fixed executable path.
class CodexWriterTest : public ::testing::Test {
 protected:
  // Neither folder is created here. A test that needs HOME or an earlier config.toml has to make
  // the folder itself.
  CodexWriterTest() {
    env_.Set("HOME", home());
    UseCodexFolder(dir_.Join("codex"));
  }

  // Keeps codex_ and CODEX_HOME in step. A test that sets CODEX_HOME through env_ directly leaves
  // codex_ as it was, so InCodex, Config and Expected go on using the earlier folder.
  void UseCodexFolder(const std::string& folder) {
    codex_ = folder;
    env_.Set("CODEX_HOME", folder);
  }

  std::string home() const { return dir_.Join("home"); }
  std::string InCodex(const std::string& name) const { return codex_ + "/" + name; }
  // Reads the file anew on each call, so a test comparing two runs has to save the first text
  // before the second run.
  std::string Config() const { return ReadFile(InCodex("config.toml")); }

  // The expected config.toml for the fixture's folder with `kept` between the blocks.
  std::string Expected(const std::string& kept, const std::string& model = "beta-2") const {
    // The fixture's values hold nothing that needs escaping.
    return CodexConfigText(kept, {.model = Quoted(model),
                                  .catalogue = Quoted(InCodex("tessaline-models-cache.json")),
                                  .base_url = Quoted("https://gateway.example/v1"),
                                  .command = Quoted(kFakeExe),
                                  .credential = Quoted(InCodex("tessaline-credentials"))});
  }

  // The lookup has no default value, so a call with a model alone goes to the overload below.
  // Tests pass their own lookup to record when it is called or to make it fail.
  void Configure(const TessalineModel& default_model, const ExecutablePathLookup& lookup,
                 const std::string& endpoint = kEndpoint, const ModelList& models = TwoModels()) {
    ConfigureCodexAsync(endpoint, kKey, models, default_model, lookup);
  }
  void Configure(const TessalineModel& default_model = Model("beta-2", "Beta Two")) {
    Configure(default_model, [] { return std::optional<std::string>(kFakeExe); });
  }
  // Turns the outcome into text: the error's message, or kNoFailure when nothing was thrown, so
  // success and failure are both checked with one comparison.
  std::string ConfigureMessage(const TessalineModel& default_model = Model("beta-2", "Beta Two")) {
    return MessageOf([&] { Configure(default_model); });
  }

  // Members are destroyed in reverse order, so env_ goes before the folder that its values point
  // into.
  ScopedTempDir dir_;
  ScopedEnvironment env_;
  std::string codex_;
};

TEST_F(CodexWriterTest, NoConfigGivesBothBlocksWithThreeEmptyLinesBetween) {
  ASSERT_EQ(ConfigureMessage(), kNoFailure);
  // With nothing kept, three empty lines stand between the blocks.
  EXPECT_EQ(Config(), Expected(""));
  EXPECT_NE(Config().find("# END TESSALINE MANAGED BLOCK\n\n\n\n# BEGIN TESSALINE PROVIDER MANAGED BLOCK\n"),
            std::string::npos);
  // The folder was made by the first write; there was no earlier config.toml to back up.
  EXPECT_EQ(FolderEntries(codex_),
            (std::set<std::string>{"config.toml", "tessaline-credentials", "tessaline-models-cache.json"}));
}

// The comparison is exact: the trailing blank of the key has to survive and no line end may be
// added.
TEST_F(CodexWriterTest, CredentialFileHoldsTheKeyAsTypedOwnerOnly) {
  ASSERT_EQ(ConfigureMessage(), kNoFailure);
  EXPECT_EQ(ReadFile(InCodex("tessaline-credentials")), kKey);
  EXPECT_EQ(ModeOf(InCodex("tessaline-credentials")), 0600u);
}

TEST_F(CodexWriterTest, CatalogueFileListsTheWholeModelList) {
  // The default model is the first entry here, not the second as in most tests, and the third
  // entry is there to show that the list is written to its end: its priority is 3.
  const ModelList models = {Model("alpha-1"), Model("beta-2", "Beta Two"), Model("", "")};
  ASSERT_EQ(MessageOf([&] { Configure(Model("alpha-1"), [] { return std::optional<std::string>(kFakeExe); },
                                      kEndpoint, models); }),
            kNoFailure);
  const std::string catalogue = ReadFile(InCodex("tessaline-models-cache.json"));
  EXPECT_EQ(catalogue, CreateCodexModelCatalogue(models));
  EXPECT_TRUE(catalogue.starts_with("{\n  \"models\": [\n    {\n      \"slug\": \"alpha-1\",\n")) << catalogue;
  EXPECT_NE(catalogue.find("\"priority\": 3"), std::string::npos);
  // The default model's choice changes config.toml only.
  EXPECT_NE(Config().find("model = \"alpha-1\"\n"), std::string::npos);
}

TEST_F(CodexWriterTest, KeptTextStandsBetweenTheBlocks) {
  // The UTF-16 row gives its length of 10, two bytes of mark and four two-byte characters, because
  // a plain literal would stop at the first zero byte. In the Unicode row the literal is split
  // after \xA8, since the "a" that follows would otherwise be read as another hex digit.
  const struct {
    const char* name;
    std::optional<std::string> existing;  // none: no config.toml at all
    std::string kept;
  } kCases[] = {
      {"no file", std::nullopt, ""},
      {"empty file", "", ""},
      {"white space only", " \t\r\n\n\v\f\xC2\xA0\xC2\x85\xE2\x80\x83\n", ""},
      {"user settings",
       "approval_policy = \"never\"\n\n[tui]\nnotifications = true\n\n[projects.\"/src/app\"]\ntrust_level = "
       "\"trusted\"\n",
       "approval_policy = \"never\"\n\n[tui]\nnotifications = true\n\n[projects.\"/src/app\"]\ntrust_level = "
       "\"trusted\""},
      {"CR LF stays inside the kept text",
       "approval_policy = \"never\"\r\n\r\n[tui]\r\nnotifications = true\r\n",
       "approval_policy = \"never\"\r\n\r\n[tui]\r\nnotifications = true"},
      {"blank lines at both ends and the first line's indentation go",
       "\n\n  \tapproval_policy = \"never\"\n\n\n  sandbox_mode = \"read-only\"   \n\n\n",
       "approval_policy = \"never\"\n\n\n  sandbox_mode = \"read-only\""},
      {"Unicode white space at both ends goes",
       "\xC2\xA0\xE2\x80\xA8" "approval_policy = \"never\"\xE3\x80\x80\xC2\x85", "approval_policy = \"never\""},
      {"the four keys and a hand-written provider table go",
       "model = \"gpt-5\"\nmodel_provider = \"openai\"\napproval_policy = \"never\"\nmodel_reasoning_effort=\"high\"\n"
       "model_catalog_json = \"/old.json\"\n\n[model_providers.tessaline]\nname = \"Mine\"\nbase_url = \"x\"\n\n"
       "[tui]\nmodel = 1\nnotifications = true\n",
       "approval_policy = \"never\"\n\n[tui]\nnotifications = true"},
      {"only settings that the removal takes out", "model = \"gpt-5\"\n\n[model_providers.tessaline]\nname = \"x\"\n",
       ""},
      {"a byte-order mark is no part of the text", "\xEF\xBB\xBF[tui]\nnotifications = true\n",
       "[tui]\nnotifications = true"},
      {"UTF-16 text is read by its mark", std::string("\xFF\xFE[\0a\0]\0\n\0", 10), "[a]"},
  };
  // Each case gets a folder of its own, codex0, codex1 and so on, so a backup left by one case
  // cannot be taken for that of the next.
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UseCodexFolder(dir_.Join("codex" + std::to_string(n++)));
    // An absent file and an empty one lead to the same config.toml but differ in the backup: the
    // empty file is still copied to config.toml.bak.
    if (c.existing) {
      std::filesystem::create_directories(codex_);
      WriteFile(InCodex("config.toml"), *c.existing);
    }
    ASSERT_EQ(ConfigureMessage(), kNoFailure);
    // The row with the four keys also expects "model = 1" under [tui] to be gone, so their removal
    // is not limited to the lines before the first table header.
    EXPECT_EQ(Config(), Expected(c.kept));
    // Only an earlier file is backed up, byte for byte.
    if (c.existing) {
      // The backup keeps what the new file loses, such as the byte-order mark, the UTF-16 encoding
      // and the trimmed blank lines.
      EXPECT_EQ(ReadFile(InCodex("config.toml.bak")), *c.existing);
    } else {
      EXPECT_FALSE(Exists(InCodex("config.toml.bak")));
    }
  }
}

// The second run has to take out both blocks of the first and trim the empty lines around the kept
// text. If either were left in place, the file would grow with each run.
TEST_F(CodexWriterTest, SecondRunWritesTheSameText) {
  for (const std::string& user : {std::string(), std::string("approval_policy = \"never\"\n\n[tui]\nnotifications = true\n")}) {
    SCOPED_TRACE(user);
    UseCodexFolder(dir_.Join(user.empty() ? "plain" : "user"));
    if (!user.empty()) {
      std::filesystem::create_directories(codex_);
      WriteFile(InCodex("config.toml"), user);
    }
    ASSERT_EQ(ConfigureMessage(), kNoFailure);
    const std::string first = Config();
    ASSERT_EQ(ConfigureMessage(), kNoFailure);
    EXPECT_EQ(Config(), first);
    // The backup now holds the output of the first run and no longer the user's own file, since
    // each run replaces it.
    EXPECT_EQ(ReadFile(InCodex("config.toml.bak")), first);
    EXPECT_EQ(Config(), Expected(user.empty() ? "" : "approval_policy = \"never\"\n\n[tui]\nnotifications = true"));
  }
}

TEST_F(CodexWriterTest, EarlierOutputWithAnotherModelOnlyChangesTheModelLine) {
  std::filesystem::create_directories(codex_);
  WriteFile(InCodex("config.toml"), Expected("[tui]\r\nnotifications = true", "alpha-1"));
  ASSERT_EQ(ConfigureMessage(), kNoFailure);
  EXPECT_EQ(Config(), Expected("[tui]\r\nnotifications = true", "beta-2"));
}

// An id that is present but empty is written as it stands, in contrast to an absent id, which
// AbsentDefaultModelIdStopsAfterTheCredentialFile expects to fail.
TEST_F(CodexWriterTest, EmptyDefaultModelIdGivesAnEmptyString) {
  ASSERT_EQ(ConfigureMessage(Model("")), kNoFailure);
  EXPECT_EQ(Lines(Config())[1], "model = \"\"");
}

TEST_F(CodexWriterTest, HomeFolderGivesTheCodexFolder) {
  env_.Set("CODEX_HOME", std::nullopt);
  // The home folder has to exist first. With HOME naming a missing folder the Codex folder becomes
  // the relative path ".codex", as RelativeFoldersStayRelative shows.
  std::filesystem::create_directories(home());
  ASSERT_EQ(ConfigureMessage(), kNoFailure);
  // CODEX_HOME is unset here, so codex_ and the fixture's helpers point to the wrong folder and
  // the paths are built by hand.
  const std::string codex = home() + "/.codex";
  const std::vector<std::string> lines = Lines(ReadFile(codex + "/config.toml"));
  EXPECT_EQ(lines[4], "model_catalog_json = \"" + home() + "/.codex/tessaline-models-cache.json\"");
  EXPECT_EQ(lines[17], "args = [\"--print-codex-key\", \"--credential\", \"" + home() + "/.codex/tessaline-credentials\"]");
  EXPECT_EQ(ReadFile(codex + "/tessaline-credentials"), kKey);
  EXPECT_TRUE(Exists(codex + "/tessaline-models-cache.json"));
}

TEST_F(CodexWriterTest, CodexHomeEndingInSlashGetsNoSecondSlash) {
  // Only the variable gets the slash; Expected still builds its paths from codex_ without it, so a
  // doubled slash in the file would fail the comparison.
  env_.Set("CODEX_HOME", codex_ + "/");
  ASSERT_EQ(ConfigureMessage(), kNoFailure);
  EXPECT_EQ(Config(), Expected(""));
}

TEST_F(CodexWriterTest, RelativeFoldersStayRelative) {
  const std::string work = dir_.Join("work");
  std::filesystem::create_directories(work);
  // The relative paths below are resolved against this folder, so without the change of folder the
  // test would write into wherever it was started.
  ScopedWorkingFolder in_work(work);
  const struct {
    const char* name;
    std::optional<std::string> codex_home;
    std::string home;
    // The same spelling serves twice: joined to the working folder it finds the files, and alone
    // it is what must stand in config.toml.
    std::string folder;  // the Codex folder as the paths spell it
  } kCases[] = {
      {"relative CODEX_HOME", "rel/codex", home(), "rel/codex"},
      {"CODEX_HOME of the current folder", ".", home(), "."},
      {"HOME naming a missing folder", std::nullopt, dir_.Join("missing"), ".codex"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    env_.Set("CODEX_HOME", c.codex_home);
    env_.Set("HOME", c.home);
    // No lookup is passed, so the real path of the running test binary is used and can be checked
    // for being absolute.
    ASSERT_EQ(MessageOf([&] { ConfigureCodexAsync(kEndpoint, kKey, TwoModels(), Model("beta-2")); }), kNoFailure);
    const std::string below = work + "/" + c.folder;
    EXPECT_EQ(ReadFile(below + "/tessaline-credentials"), kKey);
    EXPECT_TRUE(Exists(below + "/tessaline-models-cache.json"));
    const std::vector<std::string> lines = Lines(ReadFile(below + "/config.toml"));
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[4], "model_catalog_json = \"" + c.folder + "/tessaline-models-cache.json\"");
    EXPECT_EQ(lines[17], "args = [\"--print-codex-key\", \"--credential\", \"" + c.folder + "/tessaline-credentials\"]");
    // The executable's path is absolute all the same.
    ASSERT_TRUE(lines[16].starts_with("command = \"/")) << lines[16];
  }
  // A missing HOME is passed over and not created.
  EXPECT_FALSE(Exists(dir_.Join("missing")));
}

TEST_F(CodexWriterTest, EmptyCodexHomeFailsBeforeAnythingIsWritten) {
  // An empty value is not treated like an unset one: it does not fall back to HOME but is refused.
  env_.Set("CODEX_HOME", "");
  const std::string work = dir_.Join("work");
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(home());
  // An empty folder name could turn into writes relative to the working folder, so the test moves
  // into an empty folder of its own where any stray file would show.
  ScopedWorkingFolder in_work(work);
  bool looked_up = false;
  EXPECT_EQ(MessageOf([&] { Configure(Model("beta-2"), [&] { looked_up = true; return std::optional<std::string>(kFakeExe); }); }),
            "The value cannot be an empty string. (Parameter 'path')");
  EXPECT_FALSE(looked_up);
  EXPECT_EQ(FolderEntries(work), std::set<std::string>{});
  EXPECT_EQ(FolderEntries(home()), std::set<std::string>{});
}

TEST_F(CodexWriterTest, AbsentModelEntryFailsBeforeAnythingIsWritten) {
  // The default model itself is valid, so the error can come only from the list. The Codex folder
  // is still missing afterwards, which shows that the list is checked before the credential write
  // that would create it.
  const ModelList models = {Model("alpha-1"), std::nullopt};
  EXPECT_EQ(MessageOf([&] { Configure(Model("alpha-1"), [] { return std::optional<std::string>(kFakeExe); },
                                      kEndpoint, models); }),
            "The model catalogue holds an empty entry (null) at $.data[1]; the setup cannot use it.");
  EXPECT_FALSE(Exists(codex_));
}

TEST_F(CodexWriterTest, QuoteAndBackslashAreEscapedAndReadBack) {
  UseCodexFolder(dir_.Join("co\"dex\\home"));
  const std::string endpoint = "https://gw.example/a\"b\\c";
  const std::string exe = "/opt/odd \"name\"\\bin/tessaline";
  ASSERT_EQ(MessageOf([&] { Configure(Model("we\"ird\\id\tx"), [&] { return std::optional<std::string>(exe); }, endpoint); }),
            kNoFailure);
  const std::string c = dir_.path() + "/co\\\"dex\\\\home";
  EXPECT_EQ(Config(), CodexConfigText("", {.model = "\"we\\\"ird\\\\id\tx\"",
                                           .catalogue = "\"" + c + "/tessaline-models-cache.json\"",
                                           .base_url = "\"https://gw.example/a\\\"b\\\\c/v1\"",
                                           .command = "\"/opt/odd \\\"name\\\"\\\\bin/tessaline\"",
                                           .credential = "\"" + c + "/tessaline-credentials\""}));
#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)
  toml::table table = toml::parse(Config());
  EXPECT_EQ(table["model"].value_or(std::string()), "we\"ird\\id\tx");
  EXPECT_EQ(table["model_catalog_json"].value_or(std::string()), InCodex("tessaline-models-cache.json"));
  EXPECT_EQ(table["model_providers"]["tessaline"]["base_url"].value_or(std::string()), endpoint + "/v1");
  EXPECT_EQ(table["model_providers"]["tessaline"]["auth"]["command"].value_or(std::string()), exe);
  EXPECT_EQ(table["model_providers"]["tessaline"]["auth"]["args"][2].value_or(std::string()),
            InCodex("tessaline-credentials"));
#endif
}

// The credential command as Codex finds it in config.toml: the command is the
// running executable, and its arguments make the built tool print the key.
TEST_F(CodexWriterTest, WrittenCredentialCommandServesTheKey) {
  UseCodexFolder(dir_.Join("co\"dex\\home"));
  // No lookup is passed, so the command written is found by the code itself and not taken from
  // kFakeExe.
  ASSERT_EQ(MessageOf([] { ConfigureCodexAsync(kEndpoint, kKey, TwoModels(), Model("beta-2")); }), kNoFailure);
  const std::vector<std::string> lines = Lines(Config());
  ASSERT_EQ(lines.size(), 20u);
  ASSERT_TRUE(lines[16].starts_with("command = ")) << lines[16];
  ASSERT_TRUE(lines[17].starts_with("args = [")) << lines[17];
  const std::vector<std::string> command = BasicStrings(lines[16]);
  const std::vector<std::string> args = BasicStrings(lines[17]);
  ASSERT_EQ(command.size(), 1u);
  // An ASSERT, because these arguments are passed to a real process below. The credential path is
  // compared after unescaping, so it must equal the folder name with its plain quote and
  // backslash.
  ASSERT_EQ(args, (std::vector<std::string>{"--print-codex-key", "--credential", InCodex("tessaline-credentials")}));

  // In this process the executable is the test binary, absolute and free of links.
  EXPECT_EQ(command[0].front(), '/');
  // A path that resolves to itself contains no symbolic link in any of its parts.
  EXPECT_EQ(RealPath(command[0]), command[0]);
  struct stat written, running;
  ASSERT_EQ(::stat(command[0].c_str(), &written), 0);
  ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
  // Device and inode number together identify a file, so this holds only if the written path leads
  // to the very file that is running, however that path is spelled.
  EXPECT_EQ(written.st_dev, running.st_dev);
  EXPECT_EQ(written.st_ino, running.st_ino);

  // The command names the test binary, which is not the tool, so only the arguments are taken from
  // config.toml and RunTool supplies the program.
  ProcessOptions options;
  options.args = args;
  options.env = {{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", std::nullopt}};
  const ProcessResult result = RunTool(options);
  EXPECT_EQ(result.exit_code, 0);
  // The output has to be the key and nothing else; an added line end would become part of what the
  // reader takes for the key.
  EXPECT_EQ(result.out, kKey);
  EXPECT_EQ(result.err, "");
}

struct FolderPathCase {
  const char* name;
  std::optional<std::string> codex_home;  // {F} stands for a plain file
  std::optional<std::string> home;
  std::string message;
};

TEST_F(CodexWriterTest, FileOnTheFolderPathStopsBeforeTheCredentialFile) {
  const FolderPathCase cases[] = {
      {"CODEX_HOME below a file", "{F}/codex", std::nullopt, "Could not find a part of the path '{F}/codex'."},
      {"CODEX_HOME further below a file", "{F}/a/codex", std::nullopt,
       "Could not find a part of the path '{F}/a/codex'."},
      {"HOME a file", std::nullopt, "{F}", "Could not find a part of the path '{F}/.codex'."},
      {"CODEX_HOME the file itself", "{F}", std::nullopt, "The file '{F}' already exists."},
  };
  const std::string plain = dir_.Join("plain");
  const auto with_file = [&](std::string text) {
    if (size_t at = text.find("{F}"); at != std::string::npos) text.replace(at, 3, plain);
    return text;
  };
  WriteFile(plain, "x");
  for (const FolderPathCase& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("CODEX_HOME", c.codex_home ? std::optional<std::string>(with_file(*c.codex_home)) : std::nullopt);
    env_.Set("HOME", c.home ? with_file(*c.home) : home());
    EXPECT_EQ(ConfigureMessage(), with_file(c.message));
    EXPECT_EQ(ReadFile(plain), "x");
    EXPECT_EQ(FolderEntries(dir_.path()), std::set<std::string>{"plain"});
  }
}

// A failure after the credential write leaves exactly that write behind.
class CodexWriterFailureTest : public CodexWriterTest {
 protected:
  // Valid TOML that starts with a comment and holds none of the removed keys, so after a
  // successful config write it reappears whole between the blocks, less its final line end.
  static constexpr const char* kOldConfig = "# mine\n[tui]\nnotifications = true\n";
  static constexpr const char* kOldCatalogue = "{\"models\": []}";

  // The base constructor has already set codex_, so InCodex works here. No config.toml is written,
  // because each test needs a different one; ExpectOnlyTheCredentialWritten requires that one
  // exists.
  CodexWriterFailureTest() {
    std::filesystem::create_directories(codex_);
    WriteFile(InCodex("tessaline-credentials"), "sk-old");
    WriteFile(InCodex("tessaline-models-cache.json"), kOldCatalogue);
  }

  // Comparing the full list of names also rules out a config.toml.bak, a backup of the catalogue
  // and any leftover temporary file, none of which the checks on contents would notice.
  void ExpectOnlyTheCredentialWritten(const std::string& config_before) {
    EXPECT_EQ(ReadFile(InCodex("tessaline-credentials")), kKey);
    EXPECT_EQ(ReadFile(InCodex("tessaline-credentials.bak")), "sk-old");
    EXPECT_EQ(ReadFile(InCodex("config.toml")), config_before);
    EXPECT_EQ(ReadFile(InCodex("tessaline-models-cache.json")), kOldCatalogue);
    EXPECT_EQ(FolderEntries(codex_), (std::set<std::string>{"config.toml", "tessaline-credentials",
                                                            "tessaline-credentials.bak",
                                                            "tessaline-models-cache.json"}));
  }
};

// The lookup returns nullopt, which must stop the run before config.toml is replaced. Reading the
// credential inside the lookup records the state at that very moment, which a check after the run
// could not tell apart from a later write.
TEST_F(CodexWriterFailureTest, UnavailableExecutablePathStopsAfterTheCredentialFile) {
  WriteFile(InCodex("config.toml"), kOldConfig);
  int calls = 0;
  std::string credential_at_lookup;
  EXPECT_EQ(MessageOf([&] {
              Configure(Model("beta-2"), [&] {
                ++calls;
                credential_at_lookup = ReadFile(InCodex("tessaline-credentials"));
                return std::optional<std::string>();
              });
            }),
            "Could not determine the setup executable path.");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(credential_at_lookup, kKey);  // asked only once the key was on disk
  ExpectOnlyTheCredentialWritten(kOldConfig);
}

TEST_F(CodexWriterFailureTest, AbsentDefaultModelIdStopsAfterTheCredentialFile) {
  WriteFile(InCodex("config.toml"), kOldConfig);
  bool looked_up = false;
  EXPECT_EQ(MessageOf([&] {
              // The model has a display name, which must not stand in for the missing id.
              Configure(Model(std::nullopt, "No Id"), [&] {
                looked_up = true;
                return std::optional<std::string>(kFakeExe);
              });
            }),
            "Value cannot be null. (Parameter 'value')");
  EXPECT_FALSE(looked_up);  // the ROOT block comes first
  ExpectOnlyTheCredentialWritten(kOldConfig);
}

TEST_F(CodexWriterFailureTest, InvalidNewTextIsNotWritten) {
  const struct {
    const char* name;
    std::string existing;
    TessalineModel default_model;
    std::string message;
  } kCases[] = {
      {"a line end in the model id", kOldConfig, Model("bad\nid"),
       // The string runs on to its closing quote, so the line end is the only fault.
       "Generated TOML failed validation: Generated Tessaline config(2,13) : error : Invalid newline in a string"},
      {"a hand-written auth table outside the blocks",
       "[model_providers.tessaline]\nname = \"Mine\"\n[model_providers.tessaline.auth]\ncommand = \"mine\"\n",
       Model("beta-2"),
       "Generated TOML failed validation: Generated Tessaline config(17,1) : error : The key "
       "`model_providers.tessaline.auth` is already defined at (8,1) with `[model_providers.tessaline.auth]"
       "\xE2\x90\xA4" "command = \"mine\"` and cannot be redefined; Generated Tessaline config(18,1) : error : The key "
       "`model_providers.tessaline.auth.command` is already defined at (9,1) with `command = \"mine\"` and cannot "
       "be redefined"},
      {"the user's own settings are invalid", "[tui]\nnotifications = \n", Model("beta-2"),
       "Generated TOML failed validation: Generated Tessaline config(9,16) : error : Expected a value, found a "
       "line end"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The previous case has already replaced the credential with kKey. Without this reset the next
    // backup would hold kKey and not "sk-old".
    WriteFile(InCodex("tessaline-credentials"), "sk-old");
    WriteFile(InCodex("config.toml"), c.existing);
    // Removed so that the backup found afterwards must come from this case. In the first case
    // there is none yet, which remove() reports by its result and not by an exception.
    std::filesystem::remove(InCodex("tessaline-credentials.bak"));
    EXPECT_EQ(ConfigureMessage(c.default_model), c.message);
    ExpectOnlyTheCredentialWritten(c.existing);
  }
}

TEST_F(CodexWriterFailureTest, DanglingConfigLinkCannotBeRead) {
  const std::string config = InCodex("config.toml");
  // The link exists but its target does not. The run must report this as an error and not treat it
  // as a missing config.toml.
  ASSERT_EQ(::symlink("nowhere.toml", config.c_str()), 0);
  EXPECT_EQ(ConfigureMessage(), "Could not find file '" + config + "'.");
  EXPECT_EQ(ReadFile(InCodex("tessaline-credentials")), kKey);
  // The link must not be replaced by a regular file, nor its target be created through it.
  // ExpectOnlyTheCredentialWritten does not fit here, since it compares the contents of
  // config.toml, which cannot be read.
  EXPECT_TRUE(std::filesystem::is_symlink(config));
  EXPECT_FALSE(Exists(InCodex("nowhere.toml")));
  EXPECT_EQ(ReadFile(InCodex("tessaline-models-cache.json")), kOldCatalogue);
}

TEST_F(CodexWriterFailureTest, UnreadableConfigIsReported) {
  // With root's rights the read would succeed in spite of mode 0 and the expected error would not
  // occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const std::string config = InCodex("config.toml");
  WriteFile(config, kOldConfig);
  ASSERT_EQ(::chmod(config.c_str(), 0), 0);
  EXPECT_EQ(ConfigureMessage(), "Access to the path '" + config + "' is denied.");
  // The mode must be restored before the next check, which reads config.toml itself.
  ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
  ExpectOnlyTheCredentialWritten(kOldConfig);
}

// A folder where the ".bak" copy goes makes that one replacement fail, which
// shows what the writes before it left.
TEST_F(CodexWriterFailureTest, FailedConfigWriteLeavesTheCatalogueUntouched) {
  WriteFile(InCodex("config.toml"), kOldConfig);
  // The folder "inside" keeps config.toml.bak from being empty, so it can neither be replaced by a
  // rename nor be removed as an empty folder.
  std::filesystem::create_directories(InCodex("config.toml.bak/inside"));
  EXPECT_EQ(ConfigureMessage(), "Access to the path '" + InCodex("config.toml.bak") + "' is denied.");
  // The credential was written before the failure and is not rolled back, while config.toml and
  // the catalogue keep their old contents.
  EXPECT_EQ(ReadFile(InCodex("tessaline-credentials")), kKey);
  EXPECT_EQ(ReadFile(InCodex("config.toml")), kOldConfig);
  EXPECT_EQ(ReadFile(InCodex("tessaline-models-cache.json")), kOldCatalogue);
}

TEST_F(CodexWriterFailureTest, FailedCatalogueWriteComesAfterTheConfig) {
  WriteFile(InCodex("config.toml"), kOldConfig);
  // The obstacle now sits at the catalogue's backup, so the writes of the credential and of
  // config.toml both go through first.
  std::filesystem::create_directories(InCodex("tessaline-models-cache.json.bak/inside"));
  EXPECT_EQ(ConfigureMessage(), "Access to the path '" + InCodex("tessaline-models-cache.json.bak") + "' is denied.");
  EXPECT_EQ(ReadFile(InCodex("tessaline-credentials")), kKey);
  // The new config.toml is complete and stays in place although the run failed, so for the moment
  // it refers to a catalogue file that still has its old contents. A change to the order of the
  // writes would alter what such a failure leaves behind.
  EXPECT_EQ(ReadFile(InCodex("config.toml")), Expected("# mine\n[tui]\nnotifications = true"));
  EXPECT_EQ(ReadFile(InCodex("config.toml.bak")), kOldConfig);
  EXPECT_EQ(ReadFile(InCodex("tessaline-models-cache.json")), kOldCatalogue);
}

}  // namespace
}  // namespace tessaline

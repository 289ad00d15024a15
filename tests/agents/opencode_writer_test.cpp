#include "agents/opencode_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agents/json_reader.h"
#include "agents/json_writer.h"
#include "base/error.h"
#include "tests/support/caught_error.h"
#include "tests/support/opencode_config_text.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using testing::Failure;
using testing::FailureOf;
using testing::OpenCodeKeyStoreText;
using testing::ReadFile;
using testing::ScopedEnvironment;
using testing::ScopedTempDir;
using testing::ScopedWorkingFolder;
using testing::WorkedExampleOpenCodeConfig;
using testing::WriteFile;

// Has no final slash; the provider entries are expected to hold this text with /v1 added.
constexpr char kEndpoint[] = "https://gateway.example";
constexpr char kKey[] = "sk-test-key";

// The JSON text without the white space between its tokens. The indented form
// escapes every quotation mark inside a string, so each raw one opens or
// closes a string.
std::string Compact(const std::string& indented) {
  std::string compact;
  bool in_string = false;
  for (char c : indented) {
    if (c == '"') in_string = !in_string;
    // Keeps the blanks inside strings, so "a b": 1 becomes "a b":1. At a closing quotation mark
    // in_string is already false, but the mark is still copied, being neither a blank nor a
    // newline.
    if (in_string || (c != ' ' && c != '\n')) compact += c;
  }
  return compact;
}

// A model whose metadata points to `provider_id` with `model_id`.
TessalineModel Model(std::optional<std::string> provider_id, std::optional<std::string> model_id,
                     std::optional<std::string> id = "m") {
  // The id defaults to "m" and no display name is set, which is why so many expected entries below
  // carry the name "m".
  TessalineModel model;
  model.Id = std::move(id);
  // Filled by position: the provider id goes first and the model id third. If the members of
  // TessalineMetadata change order, these ids may land in other fields without a compile error.
  // WithNpm and WithModalities set further fields afterwards.
  model.Tessaline = TessalineMetadata{std::move(provider_id), std::nullopt, std::move(model_id), std::nullopt,
                                      std::nullopt};
  return model;
}

// Takes and returns the model by value, as do the two helpers below, so that calls can be nested
// inside a table row. An empty display name differs from a missing one: "" is written as the name,
// while a missing one falls back to the id.
TessalineModel Named(TessalineModel model, std::optional<std::string> display_name) {
  model.DisplayName = std::move(display_name);
  return model;
}

TessalineModel WithNpm(TessalineModel model, std::optional<std::string> npm) {
  // Needs a model that has metadata, such as one made by Model; a bare TessalineModel has none to
  // dereference.
  model.Tessaline->OpenCodeNpm = std::move(npm);
  return model;
}

// Passing nullopt for a side leaves it unset, and the provider entry then shows ["text"]. An empty
// list is a value of its own and stays [].
TessalineModel WithModalities(TessalineModel model, std::optional<TextList> input, std::optional<TextList> output) {
  model.Tessaline->InputModalities = std::move(input);
  model.Tessaline->OutputModalities = std::move(output);
  return model;
}

// The compact provider entry with `models`; "npm" only when `npm` is given.
std::string ProviderText(const std::string& models, const std::optional<std::string>& npm = std::nullopt) {
  return "{" + (npm ? "\"npm\":\"" + *npm + "\"," : std::string()) +
         "\"name\":\"Tessaline\",\"options\":{\"baseURL\":\"https://gateway.example/v1\"}," + "\"models\":" +
         models + "}";
}

// A provider model entry, compact, with "text" both ways.
std::string TextModel(const std::string& name) {
  // The name is inserted without escaping and must therefore hold no character that the writer
  // would escape.
  return "{\"name\":\"" + name + "\",\"modalities\":{\"input\":[\"text\"],\"output\":[\"text\"]}}";
}

Failure AbsentEntryFailure(size_t index) {
  return {ErrorKind::kInvalidOperation, "The model catalogue holds an empty entry (null) at $.data[" +
                                            std::to_string(index) + "]; the setup cannot use it."};
}

// One setting of the three variables and the two folders it must lead to. In the variables,
// nullopt stands for unset, which is kept apart from an empty value so that both can be tested.
struct DirectoryCase {
  const char* name;
  std::optional<std::string> home;
  std::optional<std::string> config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> data_home;    // XDG_DATA_HOME
  std::string config_folder;
  std::string data_folder;
};

// A separator is added where the value does not end in one: "/xdg/config/" gives
// "/xdg/config/opencode", and "/xdg/data//" keeps both of its slashes. XDG values are otherwise
// taken literally, with no expansion of ~, no trimming, and relative paths left relative.
TEST(GetOpenCodeDirectories, Table) {
  // The home rows need a folder that exists, since a home that cannot be read leads to relative
  // folders, as one row below checks.
  ScopedTempDir dir;
  const std::string home = dir.path();
  const DirectoryCase cases[] = {
      {"home folder", home, std::nullopt, std::nullopt, home + "/.config/opencode", home + "/.local/share/opencode"},
      {"empty XDG values count as unset", home, "", "", home + "/.config/opencode", home + "/.local/share/opencode"},
      {"home folder ending in /", home + "/", std::nullopt, std::nullopt, home + "/.config/opencode",
       home + "/.local/share/opencode"},
      {"root as home", "/", std::nullopt, std::nullopt, "/.config/opencode", "/.local/share/opencode"},
      {"XDG folders win", home, "/xdg/config", "/xdg/data", "/xdg/config/opencode", "/xdg/data/opencode"},
      {"XDG folders ending in /", home, "/xdg/config/", "/xdg/data//", "/xdg/config/opencode",
       "/xdg/data//opencode"},
      {"XDG values verbatim", home, "~/config", " data ", "~/config/opencode", " data /opencode"},
      {"relative XDG values", home, "config", "./data", "config/opencode", "./data/opencode"},
      {"unreadable home gives relative folders", "/nonexistent-home-of-the-test", std::nullopt, std::nullopt,
       ".config/opencode", ".local/share/opencode"},
      {"one XDG variable set", home, std::nullopt, "/xdg/data", home + "/.config/opencode", "/xdg/data/opencode"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment environment;
    environment.Set("HOME", c.home);
    environment.Set("XDG_CONFIG_HOME", c.config_home);
    environment.Set("XDG_DATA_HOME", c.data_home);
    EXPECT_EQ(GetOpenCodeConfigDirectory(), c.config_folder);
    EXPECT_EQ(GetOpenCodeDataDirectory(), c.data_folder);
  }
}

// When `provider` is empty, no entry at all may come back, not an entry with an empty "models"
// object.
struct SelectionCase {
  const char* name;
  ModelList models;
  std::optional<std::string> provider;  // the compact entry for "tessaline", or none
};

TEST(CreateOpenCodeProvider, Table) {
  const SelectionCase cases[] = {
      {"letter case differs", {Model("Tessaline", "a")}, std::nullopt},
      {"surrounding spaces", {Model(" tessaline", "a"), Model("tessaline ", "b")}, std::nullopt},
      {"no metadata", {TessalineModel()}, std::nullopt},
      {"no provider id", {Model(std::nullopt, "a")}, std::nullopt},
      {"another provider", {Model("tessaline-oaic", "a")}, std::nullopt},
      {"blank model ids",
       {Model("tessaline", std::nullopt), Model("tessaline", ""), Model("tessaline", " \t\r\n"),
        Model("tessaline", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8")},
       std::nullopt},
      {"model id verbatim", {Model("tessaline", " a b ")}, ProviderText("{\" a b \":" + TextModel("m") + "}")},
      {"display name, then id, then no name",
       {Named(Model("tessaline", "a", "id-a"), "Shown"), Named(Model("tessaline", "b", "id-b"), ""),
        Model("tessaline", "c", "id-c"), Model("tessaline", "d", std::nullopt),
        Named(Model("tessaline", "e", std::nullopt), "")},
       ProviderText("{\"a\":" + TextModel("Shown") + ",\"b\":" + TextModel("") + ",\"c\":" + TextModel("id-c") +
                    ",\"d\":{\"modalities\":{\"input\":[\"text\"],\"output\":[\"text\"]}},\"e\":" + TextModel("") +
                    "}")},
      {"npm of the first selected model only",
       {WithNpm(Model("tessaline-anth", "x"), "other-npm"), WithNpm(Model("tessaline", ""), "blank-npm"),
        Model("tessaline", "a"), WithNpm(Model("tessaline", "b"), "later-npm")},
       ProviderText("{\"a\":" + TextModel("m") + ",\"b\":" + TextModel("m") + "}")},
      {"npm of the first selected model",
       {Model("tessaline-oaic", "x"), WithNpm(Model("tessaline", "a"), "first-npm"),
        WithNpm(Model("tessaline", "b"), "later-npm")},
       ProviderText("{\"a\":" + TextModel("m") + ",\"b\":" + TextModel("m") + "}", "first-npm")},
      {"repeated model id keeps the first place",
       {Named(Model("tessaline", "a"), "First"), Named(Model("tessaline", "b"), "Between"),
        WithModalities(Named(Model("tessaline", "a"), "Second"), TextList{"image"}, TextList{})},
       ProviderText("{\"a\":{\"name\":\"Second\",\"modalities\":{\"input\":[\"image\"],\"output\":[]}},"
                            "\"b\":" +
                                TextModel("Between") + "}")},
      {"modalities filtered",
       {WithModalities(Model("tessaline", "a"), TextList{}, TextList{"text", std::nullopt}),
        WithModalities(Model("tessaline", "b"), TextList{std::nullopt, "image", "pdf"}, std::nullopt)},
       ProviderText("{\"a\":{\"name\":\"m\",\"modalities\":{\"input\":[],\"output\":[\"text\"]}},"
                    "\"b\":{\"name\":\"m\",\"modalities\":{\"input\":[\"image\",\"pdf\"],\"output\":[\"text\"]}}}")},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<JsonObject> provider = CreateOpenCodeProvider("tessaline", kEndpoint, c.models);
    ASSERT_EQ(provider.has_value(), c.provider.has_value());
    if (provider) {
      EXPECT_EQ(Compact(WriteIndentedJson(*provider)), *c.provider);
    }
  }
}

struct ModalityCase {
  const char* name;
  std::optional<TextList> list;
  const char* written;  // compact
};

TEST(CreateOpenCodeProvider, ModalitiesKeepOnlyTheKnownOnes) {
  const ModalityCase cases[] = {
      {"no list gives text", std::nullopt, "[\"text\"]"},
      {"empty list", TextList{}, "[]"},
      {"all five in their order", TextList{"pdf", "video", "image", "audio", "text"},
       "[\"pdf\",\"video\",\"image\",\"audio\",\"text\"]"},
      {"null elements dropped", TextList{std::nullopt, "text", std::nullopt, "audio"}, "[\"text\",\"audio\"]"},
      {"unknown texts dropped", TextList{"text", "file", "embedding", "image"}, "[\"text\",\"image\"]"},
      {"compared exactly", TextList{"Text", "PDF", " audio", "video ", "", "pdf"}, "[\"pdf\"]"},
      {"repeats kept", TextList{"image", "image"}, "[\"image\",\"image\"]"},
      {"all dropped gives no fallback", TextList{std::nullopt, "file", "Text"}, "[]"},
  };
  for (const ModalityCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Input and output each on their own, the other side left to its fallback.
    ModelList models{WithModalities(Model("tessaline", "in"), c.list, std::nullopt),
                     WithModalities(Model("tessaline", "out"), std::nullopt, c.list)};
    std::optional<JsonObject> provider = CreateOpenCodeProvider("tessaline", kEndpoint, models);
    ASSERT_TRUE(provider);
    const std::string written(c.written);
    EXPECT_EQ(Compact(WriteIndentedJson(*provider->Find("models"))),
              "{\"in\":{\"name\":\"m\",\"modalities\":{\"input\":" + written +
                  ",\"output\":[\"text\"]}},\"out\":{\"name\":\"m\",\"modalities\":{\"input\":[\"text\"],\"output\":" +
                  written + "}}}");
  }
}

// The names of the members of the provider entry's "models" object.
std::vector<std::string> ModelNames(const JsonObject& provider) {
  std::vector<std::string> names;
  // Follows the stored order of the members, so the result shows which models were taken as well
  // as their order. The entry must have a "models" object.
  for (const JsonMember& member : provider.Find("models")->AsObject().members()) {
    names.emplace_back(member.name());
  }
  return names;
}

TEST(CreateOpenCodeProvider, TakesTheFirstTwelveQualifyingModels) {
  // Models of other providers and blank model ids do not count.
  ModelList models{Model("tessaline-oaic", "x"), Model("tessaline", " ")};
  std::vector<std::string> expected;
  // Adds thirteen models that qualify, each followed by one with an empty id. With the two entries
  // already there, m12 is the 25th entry, so counting raw entries instead of qualifying ones would
  // stop far too early.
  for (int i = 1; i <= 13; ++i) {
    models.push_back(Model("tessaline", "m" + std::to_string(i)));
    models.push_back(Model("tessaline", ""));
    if (i <= 12) expected.push_back("m" + std::to_string(i));
  }
  std::optional<JsonObject> provider = CreateOpenCodeProvider("tessaline", kEndpoint, models);
  ASSERT_TRUE(provider);
  EXPECT_EQ(ModelNames(*provider), expected);
}

TEST(CreateOpenCodeProvider, RepeatedModelIdsCountTowardsTheTwelve) {
  ModelList models;
  // The second model reuses the id m1, while the display names M1 to M13 stay distinct and tell
  // which of the two was kept.
  for (int i = 1; i <= 13; ++i) models.push_back(Named(Model("tessaline", i == 2 ? "m1" : "m" + std::to_string(i)), "M" + std::to_string(i)));
  std::optional<JsonObject> provider = CreateOpenCodeProvider("tessaline", kEndpoint, models);
  ASSERT_TRUE(provider);
  // Eleven names, not twelve: the first twelve models include m1 twice, and m13 is not fetched to
  // fill the gap.
  EXPECT_EQ(ModelNames(*provider),
            (std::vector<std::string>{"m1", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m11", "m12"}));
  // The later model's value has taken over the place of the first.
  EXPECT_EQ(provider->Find("models")->AsObject().Find("m1")->AsObject().Find("name")->text(), "M2");
}

TEST(CreateOpenCodeProvider, AbsentEntryFailsWhereTheWalkMeetsIt) {
  ModelList models;
  for (int i = 0; i < 12; ++i) models.push_back(Model("tessaline", "m" + std::to_string(i)));
  models.insert(models.begin() + 5, std::nullopt);
  EXPECT_EQ(FailureOf([&] { CreateOpenCodeProvider("tessaline", kEndpoint, models); }), AbsentEntryFailure(5));

  // After the twelfth qualifying model the walk looks no further.
  models.erase(models.begin() + 5);
  models.push_back(std::nullopt);
  EXPECT_EQ(FailureOf([&] { CreateOpenCodeProvider("tessaline", kEndpoint, models); }), std::nullopt);
  EXPECT_EQ(FailureOf([&] { CreateOpenCodeProvider("tessaline-oaic", kEndpoint, models); }),
            AbsentEntryFailure(12));
}

// A home folder of its own for each test, without XDG variables, under umask 022.
class ConfigureOpenCodeAsyncTest : public ::testing::Test {
 protected:
  // The umask is fixed because the tests compare file modes, which would otherwise vary with the
  // user's own mask. umask returns the former mask, and as it belongs to the whole process the
  // destructor has to put it back.
  ConfigureOpenCodeAsyncTest() : previous_umask_(::umask(022)) {
    // The folder must exist before a run, or the setup would treat the home as unreadable and use
    // paths relative to the working folder.
    fs::create_directory(home_);
    environment_.Set("HOME", home_);
    // XDG values inherited from the machine that runs the tests would send the files to folders
    // outside this home.
    environment_.Set("XDG_CONFIG_HOME", std::nullopt);
    environment_.Set("XDG_DATA_HOME", std::nullopt);
  }
  ~ConfigureOpenCodeAsyncTest() override { ::umask(previous_umask_); }

  // Writes `text` to `path`, creating its folders.
  static void Put(const std::string& path, const std::string& text) {
    // Creating folders that already exist is no error, so several files can be put into one
    // folder.
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, text);
  }

  // Every file under the home folder (folders left out) with its bytes.
  std::map<std::string, std::string> Files() const {
    // Keys are paths relative to the home folder, in the form that the failure cases use, so a
    // whole state can be compared with one map. Backups count as files here too.
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home_)) {
      if (!entry.is_directory()) files[fs::relative(entry.path(), home_).string()] = ReadFile(entry.path());
    }
    return files;
  }

  std::optional<Failure> Configure(const ModelList& models, const std::string& key = kKey,
                        const std::string& endpoint = kEndpoint) {
    return FailureOf([&] { ConfigureOpenCodeAsync(endpoint, key, models); });
  }

  // The order of these members matters: home_ is built from dir_, and the three paths below from
  // home_, as members are initialised in the order they are declared.
  ScopedTempDir dir_;
  std::string home_ = dir_.Join("home");
  std::string json_ = home_ + "/.config/opencode/opencode.json";
  std::string jsonc_ = home_ + "/.config/opencode/opencode.jsonc";
  std::string auth_ = home_ + "/.local/share/opencode/auth.json";

 private:
  ScopedEnvironment environment_;
  mode_t previous_umask_;
};

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  // Not fatal, since the function has to return a mode. `status` starts zeroed, so after a failed
  // stat the result is 0 and the caller's comparison fails as well.
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Drops the file type and keeps the permission bits with the set-id and sticky bits: a regular
  // file with mode 0100600 gives 0600.
  return status.st_mode & 07777;
}

// Alpha sets a display name, a package name and input modalities. Beta relies on its id for the
// name and on the default for its input. Gamma has no metadata and must leave no trace in the
// files.
ModelList WorkedExampleModels() {
  TessalineModel alpha = Named(Model("tessaline", "alpha", "alpha-1"), "Alpha One");
  alpha.Tessaline->OpenCodeNpm = "sample-npm-package";
  alpha.Tessaline->InputModalities = TextList{"text", "image"};
  TessalineModel beta = Model("tessaline", "beta", "beta-2");
  beta.Tessaline->OutputModalities = TextList{"text"};
  TessalineModel gamma;
  gamma.Id = "gamma-3";
  gamma.DisplayName = "Gamma Three";
  return {std::move(alpha), std::move(beta), std::move(gamma)};
}

TEST_F(ConfigureOpenCodeAsyncTest, WorkedExample) {
  const std::string before =
      "{\n"
      "  // set by hand\n"
      "  \"$schema\": \"https://opencode.ai/config.json\",\n"
      "  \"theme\": \"dark\",\n"
      "}\n";
  Put(json_, before);
  ASSERT_EQ(Configure(WorkedExampleModels()), std::nullopt);

  EXPECT_EQ(ReadFile(json_), WorkedExampleOpenCodeConfig("https://gateway.example/v1",
                                                        "  \"$schema\": \"https://opencode.ai/config.json\",\n"
                                                        "  \"theme\": \"dark\",\n"));
  EXPECT_EQ(ReadFile(auth_), OpenCodeKeyStoreText("sk-test-key"));
  EXPECT_EQ(ModeOf(auth_), 0600u);
  EXPECT_EQ(ModeOf(json_), 0644u);
  // Only the replaced configuration file has a backup, with its comment.
  EXPECT_EQ(ReadFile(json_ + ".bak"), before);
  EXPECT_EQ(Files().size(), 3u);
}

TEST_F(ConfigureOpenCodeAsyncTest, LeavesOutWhatOpenCodeWouldRefuse) {
  // The first model has no npm package; the second has neither name nor id.
  TessalineModel beta = Model("tessaline", "beta", "beta-2");
  beta.Tessaline->InputModalities = TextList{"text", std::nullopt, "pdf", "file"};
  TessalineModel unnamed = WithNpm(Model("tessaline", "anon", std::nullopt), "sample-npm-package");
  unnamed.Tessaline->OutputModalities = TextList{std::nullopt, "3d"};
  ModelList models;
  models.push_back(std::move(beta));
  models.push_back(std::move(unnamed));
  ASSERT_EQ(Configure(models), std::nullopt);

  EXPECT_EQ(ReadFile(json_),
            "{\n"
            "  \"provider\": {\n"
            "    \"tessaline\": {\n"
            "      \"name\": \"Tessaline\",\n"
            "      \"options\": {\n"
            "        \"baseURL\": \"https://gateway.example/v1\"\n"
            "      },\n"
            "      \"models\": {\n"
            "        \"beta\": {\n"
            "          \"name\": \"beta-2\",\n"
            "          \"modalities\": {\n"
            "            \"input\": [\n"
            "              \"text\",\n"
            "              \"pdf\"\n"
            "            ],\n"
            "            \"output\": [\n"
            "              \"text\"\n"
            "            ]\n"
            "          }\n"
            "        },\n"
            "        \"anon\": {\n"
            "          \"modalities\": {\n"
            "            \"input\": [\n"
            "              \"text\"\n"
            "            ],\n"
            "            \"output\": []\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(ReadFile(auth_), OpenCodeKeyStoreText("sk-test-key"));
}

TEST_F(ConfigureOpenCodeAsyncTest, SecondRunGivesTheSameFilesAndBacksUpTheFirst) {
  ASSERT_EQ(Configure(WorkedExampleModels()), std::nullopt);
  const std::map<std::string, std::string> first = Files();
  ASSERT_EQ(Configure(WorkedExampleModels()), std::nullopt);
  const std::map<std::string, std::string> second = Files();

  EXPECT_EQ(second.at(".config/opencode/opencode.json"), first.at(".config/opencode/opencode.json"));
  EXPECT_EQ(second.at(".local/share/opencode/auth.json"), first.at(".local/share/opencode/auth.json"));
  EXPECT_EQ(second.at(".config/opencode/opencode.json.bak"), first.at(".config/opencode/opencode.json"));
  EXPECT_EQ(second.at(".local/share/opencode/auth.json.bak"), first.at(".local/share/opencode/auth.json"));
  EXPECT_EQ(ModeOf(auth_ + ".bak"), 0600u);
}

TEST_F(ConfigureOpenCodeAsyncTest, KeepsEverythingElseAndReplacesItsEntriesWhole) {
  Put(json_,
      "{\"theme\": \"dark\", \"provider\": {"
      "\"other\": {\"npm\": \"x\", \"models\": {}}, "
      "\"tessaline\": {\"npm\": \"old\", \"name\": \"Mine\", \"options\": {\"baseURL\": \"http://old\", \"timeout\": 5},"
      " \"models\": {\"mine\": {}}, \"extra\": true}, "
      "\"tessaline-oaic\": {\"name\": \"kept\"}}, "
      "\"Provider\": 1, \"size\": 1.50}");
  Put(auth_,
      "{\"openai\": {\"type\": \"oauth\", \"refresh\": \"r\"}, "
      "\"tessaline\": {\"type\": \"oauth\", \"key\": \"old\", \"extra\": 1}, "
      "\"tessaline-oaic\": {\"type\": \"api\", \"key\": \"old-oaic\"}}");
  ASSERT_EQ(Configure({Model("tessaline-anth", "claude"), Model("tessaline", "alpha")}), std::nullopt);

  EXPECT_EQ(Compact(ReadFile(json_)),
            "{\"theme\":\"dark\",\"provider\":{"
            "\"other\":{\"npm\":\"x\",\"models\":{}},"
            "\"tessaline\":" +
                ProviderText("{\"alpha\":" + TextModel("m") + "}") +
                ","
                "\"tessaline-oaic\":{\"name\":\"kept\"},"
                "\"tessaline-anth\":" +
                ProviderText("{\"claude\":" + TextModel("m") + "}") +
                "},"
                "\"Provider\":1,\"size\":1.50}");
  EXPECT_EQ(Compact(ReadFile(auth_)),
            "{\"openai\":{\"type\":\"oauth\",\"refresh\":\"r\"},"
            "\"tessaline\":{\"type\":\"api\",\"key\":\"sk-test-key\"},"
            "\"tessaline-oaic\":{\"type\":\"api\",\"key\":\"old-oaic\"},"
            "\"tessaline-anth\":{\"type\":\"api\",\"key\":\"sk-test-key\"}}");
}

TEST_F(ConfigureOpenCodeAsyncTest, ReadsLargeFilesBackOnTheNextRun) {
  // Larger than the reader's first chunk of memory: a provider of the user's
  // with 520 models, a key-store entry with two long tokens, and a display
  // name of 40,000 characters that the first run writes for the second to read.
  std::string models;
  for (int i = 0; i < 520; ++i) {
    std::string number = std::to_string(i);
    models += (i > 0 ? ", \"model-" : "\"model-") + number + "\": {\"name\": \"Model " + number + "\"}";
  }
  const std::string mine = "{\"npm\": \"x\", \"models\": {" + models + "}}";
  Put(json_, "// by hand\n{\"provider\": {\"mine\": " + mine + ",},}\n");
  const std::string openai = "{\"type\": \"oauth\", \"access\": \"" + std::string(20000, 'a') + "\", \"refresh\": \"" +
                             std::string(20000, 'r') + "\"}";
  Put(auth_, "{\"openai\": " + openai + "}");
  const std::string long_name(40000, 'n');
  const ModelList named = {Named(Model("tessaline", "alpha"), long_name)};

  ASSERT_EQ(Configure(named), std::nullopt);
  const std::string first = ReadFile(json_);
  ASSERT_EQ(Configure(named), std::nullopt);
  EXPECT_TRUE(ReadFile(json_) == first);
  EXPECT_TRUE(Compact(first) == "{\"provider\":{\"mine\":" + Compact(mine) + ",\"tessaline\":" +
                                    ProviderText("{\"alpha\":" + TextModel(long_name) + "}") + "}}");
  EXPECT_TRUE(Compact(ReadFile(auth_)) ==
              "{\"openai\":" + Compact(openai) + ",\"tessaline\":{\"type\":\"api\",\"key\":\"sk-test-key\"}}");
}

// One configuration file before the run and the compact text expected after it.
struct ProviderMemberCase {
  const char* name;
  std::optional<std::string> before;  // the configuration file, or none
  std::string after;                  // compact; {P} stands for the provider object
};

TEST_F(ConfigureOpenCodeAsyncTest, ProviderMemberThatIsNoObjectIsReplacedAtItsPlace) {
  const ProviderMemberCase cases[] = {
      {"no file", std::nullopt, "{\"provider\":{P}}"},
      {"no member", "{\"a\": 1, \"z\": 2}", "{\"a\":1,\"z\":2,\"provider\":{P}}"},
      {"array", "{\"a\": 1, \"provider\": [{\"tessaline\": 1}], \"z\": 2}", "{\"a\":1,\"provider\":{P},\"z\":2}"},
      {"string", "{\"a\": 1, \"provider\": \"x\", \"z\": 2}", "{\"a\":1,\"provider\":{P},\"z\":2}"},
      {"number", "{\"a\": 1, \"provider\": 3, \"z\": 2}", "{\"a\":1,\"provider\":{P},\"z\":2}"},
      {"boolean", "{\"a\": 1, \"provider\": false, \"z\": 2}", "{\"a\":1,\"provider\":{P},\"z\":2}"},
      {"null", "{\"a\": 1, \"provider\": null, \"z\": 2}", "{\"a\":1,\"provider\":{P},\"z\":2}"},
      {"other letter case", "{\"Provider\": {}}", "{\"Provider\":{},\"provider\":{P}}"},
  };
  const std::string provider = "{\"tessaline\":" + ProviderText("{\"a\":" + TextModel("m") + "}") + "}";
  for (const ProviderMemberCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ + "/.config");
    if (c.before) Put(json_, *c.before);
    ASSERT_EQ(Configure({Model("tessaline", "a")}), std::nullopt);
    std::string after = c.after;
    after.replace(after.find("{P}"), 3, provider);
    EXPECT_EQ(Compact(ReadFile(json_)), after);
  }
}

// Both files before and after a run in which no model is selected. The texts after it are compared
// byte for byte, with their indentation.
struct NothingQualifiesCase {
  const char* name;
  std::optional<std::string> config_before;
  std::optional<std::string> auth_before;
  std::string config_after;
  std::string auth_after;
};

TEST_F(ConfigureOpenCodeAsyncTest, BothFilesAreWrittenWhenNoModelQualifies) {
  const NothingQualifiesCase cases[] = {
      {"no files", std::nullopt, std::nullopt, "{\n  \"provider\": {}\n}", "{}"},
      {"provider not an object", "{\"provider\": [], \"x\": 1}", "{}", "{\n  \"provider\": {},\n  \"x\": 1\n}", "{}"},
      {"earlier entries stay",
       "{\"provider\": {\"tessaline\": {\"npm\": \"old\"}}}",
       "{\"tessaline\": {\"type\": \"api\", \"key\": \"old\"}}",
       "{\n  \"provider\": {\n    \"tessaline\": {\n      \"npm\": \"old\"\n    }\n  }\n}",
       "{\n  \"tessaline\": {\n    \"type\": \"api\",\n    \"key\": \"old\"\n  }\n}"},
  };
  const ModelList models{TessalineModel(), Model("tessaline", ""), Model("TESSALINE", "a"), Model("opencode", "a")};
  for (const NothingQualifiesCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ + "/.config");
    fs::remove_all(home_ + "/.local");
    if (c.config_before) Put(json_, *c.config_before);
    if (c.auth_before) Put(auth_, *c.auth_before);
    ASSERT_EQ(Configure(models), std::nullopt);
    EXPECT_EQ(ReadFile(json_), c.config_after);
    EXPECT_EQ(ReadFile(auth_), c.auth_after);
    EXPECT_EQ(ModeOf(auth_), 0600u);
  }
}

// A catalogue and the provider names that both files must then list, in this order.
struct ProviderOrderCase {
  const char* name;
  ModelList models;
  std::vector<std::string> providers;  // the members of "provider" and of the key store
};

// Needs a value that holds an object. The names come in stored order, so comparing the lists also
// checks the order of writing.
std::vector<std::string> MemberNames(const JsonValue& object) {
  std::vector<std::string> names;
  for (const JsonMember& member : object.AsObject().members()) names.emplace_back(member.name());
  return names;
}

TEST_F(ConfigureOpenCodeAsyncTest, ProvidersGoInTheOrderOfTheirIds) {
  const ProviderOrderCase cases[] = {
      {"all three", {Model("tessaline-anth", "c"), Model("tessaline-oaic", "b"), Model("tessaline", "a")},
       {"tessaline", "tessaline-oaic", "tessaline-anth"}},
      {"only tessaline-anth", {Model("tessaline-anth", "c"), Model("tessaline-oaic", " ")}, {"tessaline-anth"}},
      {"tessaline-oaic and tessaline", {Model("tessaline-oaic", "b"), Model("tessaline", "a")},
       {"tessaline", "tessaline-oaic"}},
  };
  for (const ProviderOrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ + "/.config");
    fs::remove_all(home_ + "/.local");
    ASSERT_EQ(Configure(c.models), std::nullopt);
    JsonValue config = ParseJsonWithComments(ReadFile(json_));
    EXPECT_EQ(MemberNames(*config.AsObject().Find("provider")), c.providers);
    EXPECT_EQ(MemberNames(ParseJsonWithComments(ReadFile(auth_))), c.providers);
  }
}

TEST_F(ConfigureOpenCodeAsyncTest, KeyAndEndpointAreWrittenEscaped) {
  const std::string key = "k\"&'+<>`\\/\xC3\xA9\t\x01\xF0\x9F\x98\x80";
  const std::string endpoint = "https://gw.example/a&b";
  ASSERT_EQ(Configure({Model("tessaline", "a")}, key, endpoint), std::nullopt);

  const std::string auth = ReadFile(auth_);
  EXPECT_NE(auth.find("\"key\": \"k\\u0022\\u0026\\u0027\\u002B\\u003C\\u003E\\u0060\\\\/\\u00E9\\t\\u0001"
                      "\\uD83D\\uDE00\"\n"),
            std::string::npos)
      << auth;
  const std::string config = ReadFile(json_);
  EXPECT_NE(config.find("\"baseURL\": \"https://gw.example/a\\u0026b/v1\"\n"), std::string::npos) << config;

  // A JSON reader gets the values back unchanged.
  JsonValue auth_document = ParseJsonWithComments(auth);
  EXPECT_EQ(auth_document.AsObject().Find("tessaline")->AsObject().Find("key")->text(), key);
  JsonValue config_document = ParseJsonWithComments(config);
  EXPECT_EQ(config_document.AsObject()
                .Find("provider")->AsObject()
                .Find("tessaline")->AsObject()
                .Find("options")->AsObject()
                .Find("baseURL")->text(),
            endpoint + "/v1");
}

TEST_F(ConfigureOpenCodeAsyncTest, OpenCodeJsoncIsPreferredAndLosesItsComments) {
  const std::string jsonc = "{\n  // mine\n  \"theme\": \"dark\", /* trailing comma */\n}\n";
  const std::string json = "{\"theme\": \"light\"}";
  Put(jsonc_, jsonc);
  Put(json_, json);
  ASSERT_EQ(Configure({Model("tessaline", "a")}), std::nullopt);

  EXPECT_EQ(Compact(ReadFile(jsonc_)),
            "{\"theme\":\"dark\",\"provider\":{\"tessaline\":" +
                ProviderText("{\"a\":" + TextModel("m") + "}") + "}}");
  EXPECT_EQ(ReadFile(jsonc_ + ".bak"), jsonc);
  EXPECT_EQ(ReadFile(json_), json);
  EXPECT_FALSE(fs::exists(json_ + ".bak"));
}

TEST_F(ConfigureOpenCodeAsyncTest, FolderNamedOpenCodeJsoncIsNoConfigurationFile) {
  const std::string folder = home_ + "/.config/opencode";
  fs::create_directories(folder + "/opencode.jsonc");
  ASSERT_EQ(Configure({Model("tessaline", "a")}), std::nullopt);
  EXPECT_TRUE(fs::is_directory(jsonc_));
  EXPECT_TRUE(fs::is_regular_file(json_));

  // A link to a folder counts as the folder.
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::create_directory(home_ + "/elsewhere");
  fs::create_directory_symlink(home_ + "/elsewhere", jsonc_);
  ASSERT_EQ(Configure({Model("tessaline", "a")}), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(jsonc_));
  EXPECT_TRUE(fs::is_regular_file(json_));
}

TEST_F(ConfigureOpenCodeAsyncTest, EmptyHomeFolderGivesFoldersUnderTheWorkingFolder) {
  ScopedEnvironment environment;
  environment.Set("HOME", "/nonexistent-home-of-the-test");
  const std::string work = dir_.Join("work");
  fs::create_directory(work);
  std::optional<Failure> failure;
  {
    ScopedWorkingFolder working_folder(work);
    failure = Configure({Model("tessaline", "a")});
  }
  ASSERT_EQ(failure, std::nullopt);
  EXPECT_EQ(Compact(ReadFile(work + "/.config/opencode/opencode.json")),
            "{\"provider\":{\"tessaline\":" + ProviderText("{\"a\":" + TextModel("m") + "}") + "}}");
  EXPECT_EQ(ReadFile(work + "/.local/share/opencode/auth.json"), OpenCodeKeyStoreText("sk-test-key"));
  EXPECT_EQ(ModeOf(work + "/.local/share/opencode/auth.json"), 0600u);
}

TEST_F(ConfigureOpenCodeAsyncTest, XdgFoldersAreUsedWhenSet) {
  ScopedEnvironment environment;
  environment.Set("XDG_CONFIG_HOME", dir_.Join("config") + "/");
  environment.Set("XDG_DATA_HOME", dir_.Join("data"));
  ASSERT_EQ(Configure({Model("tessaline", "a")}), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(dir_.Join("config/opencode/opencode.json")));
  EXPECT_TRUE(fs::is_regular_file(dir_.Join("data/opencode/auth.json")));
  EXPECT_TRUE(Files().empty());
}

struct FailureCase {
  const char* name;
  std::map<std::string, std::string> files;  // under the home folder, before the run
  ModelList models;
  ErrorKind kind;
  std::string message;                       // {H} stands for the home folder
  std::optional<std::string> config_home = std::nullopt;  // XDG_CONFIG_HOME below the home folder
};

TEST_F(ConfigureOpenCodeAsyncTest, FailureBeforeTheFirstWriteLeavesEverythingAsItWas) {
  const std::string config = ".config/opencode/opencode.json";
  const std::string config_c = ".config/opencode/opencode.jsonc";
  const std::string auth = ".local/share/opencode/auth.json";
  ModelList beyond_every_walk;
  for (const char* id : {"tessaline", "tessaline-oaic", "tessaline-anth"}) {
    for (int i = 0; i < 12; ++i) beyond_every_walk.push_back(Model(id, "m" + std::to_string(i)));
  }
  beyond_every_walk.push_back(std::nullopt);

  const FailureCase cases[] = {
      {"configuration file not JSON, read before the key store",
       {{config, "{\"a\": }"}, {auth, "{"}},
       {Model("tessaline", "a")},
       ErrorKind::kJson,
       "'}' is an invalid start of a value. LineNumber: 0 | BytePositionInLine: 6."},
      {"configuration file not an object",
       {{config_c, "[]"}},
       {Model("tessaline", "a")},
       ErrorKind::kInvalidOperation,
       "{H}/" + config_c + " must contain a JSON object."},
      {"repeated top-level member",
       {{config, "{\"a\": 1, \"a\": 2}"}},
       {Model("tessaline", "a")},
       ErrorKind::kArgument,
       "An item with the same key has already been added. Key: a (Parameter 'key')"},
      {"repeated member in provider",
       {{config, "{\"provider\": {\"x\": 1, \"x\": 2}}"}},
       {Model("tessaline", "a")},
       ErrorKind::kArgument,
       "An item with the same key has already been added. Key: x (Parameter 'key')"},
      {"key store not JSON",
       {{config, "{}"}, {auth, "{"}},
       {Model("tessaline", "a")},
       ErrorKind::kJson,
       "Expected depth to be zero at the end of the JSON payload. There is an open JSON object or array that should "
       "be closed. LineNumber: 0 | BytePositionInLine: 1."},
      {"key store not an object",
       {{config, "{}"}, {auth, "null"}},
       {Model("tessaline", "a")},
       ErrorKind::kInvalidOperation,
       "{H}/" + auth + " must contain a JSON object."},
      {"absent model entry", {{config, "{}"}}, {Model("tessaline", "a"), std::nullopt},
       ErrorKind::kInvalidOperation, AbsentEntryFailure(1).message},
      {"absent model entry without files", {}, {std::nullopt}, ErrorKind::kInvalidOperation,
       AbsentEntryFailure(0).message},
      {"absent model entry beyond every walk", {{config, "{}"}}, beyond_every_walk,
       ErrorKind::kInvalidOperation, AbsentEntryFailure(36).message},
      {"XDG_CONFIG_HOME names a file",
       {{"plain", "x"}},
       {Model("tessaline", "a")},
       ErrorKind::kDirectoryNotFound,
       "Could not find a part of the path '{H}/plain/opencode'.",
       "/plain"},
      {"a file on the way to the configuration folder",
       {{".config", "x"}},
       {Model("tessaline", "a")},
       ErrorKind::kDirectoryNotFound,
       "Could not find a part of the path '{H}/.config/opencode'."},
      {"a file where the configuration folder goes",
       {{".config/opencode", "x"}},
       {Model("tessaline", "a")},
       ErrorKind::kIo,
       "The file '{H}/.config/opencode' already exists."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    fs::create_directory(home_);
    for (const auto& [path, text] : c.files) Put(home_ + "/" + path, text);
    std::string message = c.message;
    if (size_t at = message.find("{H}"); at != std::string::npos) message.replace(at, 3, home_);
    ScopedEnvironment environment;
    if (c.config_home) environment.Set("XDG_CONFIG_HOME", home_ + *c.config_home);

    EXPECT_EQ(Configure(c.models), (Failure{c.kind, message}));
    EXPECT_EQ(Files(), c.files);
  }
}

TEST_F(ConfigureOpenCodeAsyncTest, FailedConfigurationWriteLeavesTheKeyStoreUnwritten) {
  // A folder named opencode.json reads as no file but cannot be replaced.
  fs::create_directories(json_);
  Put(auth_, "{\"openai\": {}}");
  EXPECT_EQ(Configure({Model("tessaline", "a")}), (Failure{ErrorKind::kIo, "Is a directory : '" + json_ + "'"}));
  EXPECT_EQ(ReadFile(auth_), "{\"openai\": {}}");
  EXPECT_FALSE(fs::exists(auth_ + ".bak"));
}

TEST_F(ConfigureOpenCodeAsyncTest, FileOnTheWayToTheDataFolderStopsAfterTheConfigurationFile) {
  const std::string plain = dir_.Join("plain");
  WriteFile(plain, "x");
  ScopedEnvironment environment;
  environment.Set("XDG_DATA_HOME", plain);
  EXPECT_EQ(Configure({Model("tessaline", "a")}),
            (Failure{ErrorKind::kDirectoryNotFound, "Could not find a part of the path '" + plain + "/opencode'."}));
  EXPECT_EQ(ReadFile(plain), "x");
  EXPECT_EQ(Compact(ReadFile(json_)),
            "{\"provider\":{\"tessaline\":" + ProviderText("{\"a\":" + TextModel("m") + "}") + "}}");
}

TEST_F(ConfigureOpenCodeAsyncTest, FailedKeyStoreWriteComesAfterTheConfigurationFile) {
  fs::create_directories(auth_);
  EXPECT_EQ(Configure({Model("tessaline", "a")}), (Failure{ErrorKind::kIo, "Is a directory : '" + auth_ + "'"}));
  EXPECT_EQ(Compact(ReadFile(json_)),
            "{\"provider\":{\"tessaline\":" + ProviderText("{\"a\":" + TextModel("m") + "}") + "}}");
}

}  // namespace
}  // namespace tessaline

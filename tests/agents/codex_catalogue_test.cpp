#include "agents/codex_catalogue.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "agents/json_reader.h"
#include "agents/json_writer.h"
#include "base/error.h"

namespace tessaline {
namespace {

// The members of an entry from "default_reasoning_level" to
// "supports_parallel_tool_calls", indented as inside the "models" array.
std::string FixedMembers(int priority) {
  // The text starts with indentation and ends with a comma and a line end, so it fits between the
  // "display_name" line and the "input_modalities" line without further glue.
  return "      \"default_reasoning_level\": \"medium\",\n"
         "      \"supported_reasoning_levels\": [\n"
         "        {\n"
         "          \"effort\": \"low\",\n"
         "          \"description\": \"Fast\"\n"
         "        },\n"
         "        {\n"
         "          \"effort\": \"medium\",\n"
         "          \"description\": \"Balanced\"\n"
         "        },\n"
         "        {\n"
         "          \"effort\": \"high\",\n"
         "          \"description\": \"Deep\"\n"
         "        },\n"
         "        {\n"
         "          \"effort\": \"xhigh\",\n"
         "          \"description\": \"Maximum\"\n"
         "        }\n"
         "      ],\n"
         "      \"shell_type\": \"shell_command\",\n"
         "      \"visibility\": \"list\",\n"
         "      \"supported_in_api\": true,\n"
         "      \"priority\": " +
         std::to_string(priority) +
         ",\n"
         "      \"supports_reasoning_summaries\": true,\n"
         "      \"default_reasoning_summary\": \"auto\",\n"
         "      \"supports_parallel_tool_calls\": true,\n";
}

// The members of an entry after "input_modalities", indented as inside the
// "models" array, with the line that closes the entry.
constexpr char kClosingMembers[] =
    "      \"base_instructions\": \"\",\n"
    "      \"support_verbosity\": false,\n"
    "      \"truncation_policy\": {\n"
    "        \"mode\": \"bytes\",\n"
    "        \"limit\": 10000\n"
    "      },\n"
    "      \"experimental_supported_tools\": []\n";

// An id of nullopt is assigned too, so Model(std::nullopt) is not the same as a
// default-constructed TessalineModel: the table below expects null for the first and an empty
// string for the second.
TessalineModel Model(std::optional<std::string> id, std::optional<std::string> display_name = std::nullopt) {
  TessalineModel model;
  model.Id = std::move(id);
  model.DisplayName = std::move(display_name);
  return model;
}

TEST(CreateCodexModelCatalogue, WritesTheEntryOfAModelWithoutDisplayNameOrMetadata) {
  EXPECT_EQ(CreateCodexModelCatalogue({Model("alpha-1")}),
            "{\n"
            "  \"models\": [\n"
            "    {\n"
            "      \"slug\": \"alpha-1\",\n"
            "      \"display_name\": \"alpha-1\",\n"
            "      \"default_reasoning_level\": \"medium\",\n"
            "      \"supported_reasoning_levels\": [\n"
            "        {\n"
            "          \"effort\": \"low\",\n"
            "          \"description\": \"Fast\"\n"
            "        },\n"
            "        {\n"
            "          \"effort\": \"medium\",\n"
            "          \"description\": \"Balanced\"\n"
            "        },\n"
            "        {\n"
            "          \"effort\": \"high\",\n"
            "          \"description\": \"Deep\"\n"
            "        },\n"
            "        {\n"
            "          \"effort\": \"xhigh\",\n"
            "          \"description\": \"Maximum\"\n"
            "        }\n"
            "      ],\n"
            "      \"shell_type\": \"shell_command\",\n"
            "      \"visibility\": \"list\",\n"
            "      \"supported_in_api\": true,\n"
            "      \"priority\": 1,\n"
            "      \"supports_reasoning_summaries\": true,\n"
            "      \"default_reasoning_summary\": \"auto\",\n"
            "      \"supports_parallel_tool_calls\": true,\n"
            "      \"input_modalities\": [\n"
            "        \"text\"\n"
            "      ],\n"
            "      \"base_instructions\": \"\",\n"
            "      \"support_verbosity\": false,\n"
            "      \"truncation_policy\": {\n"
            "        \"mode\": \"bytes\",\n"
            "        \"limit\": 10000\n"
            "      },\n"
            "      \"experimental_supported_tools\": []\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(CreateCodexModelCatalogue, WritesEveryModelInListOrderWithItsPosition) {
  TessalineModel with_metadata = Model("beta-2", "Beta Two");
  with_metadata.ContextWindow = 200000;
  with_metadata.MaxOutputTokens = 8192;
  with_metadata.Tessaline = TessalineMetadata{"tessaline", "sample-npm", "beta", TextList{"text", "image"},
                                              TextList{"audio"}};
  // The same id twice: two entries, each with its own priority.
  EXPECT_EQ(CreateCodexModelCatalogue({Model("alpha-1"), std::move(with_metadata), Model("alpha-1", "")}),
            "{\n"
            "  \"models\": [\n"
            "    {\n"
            "      \"slug\": \"alpha-1\",\n"
            "      \"display_name\": \"alpha-1\",\n" +
                FixedMembers(1) +
                "      \"input_modalities\": [\n"
                "        \"text\"\n"
                "      ],\n" +
                kClosingMembers +
                "    },\n"
                "    {\n"
                "      \"slug\": \"beta-2\",\n"
                "      \"display_name\": \"Beta Two\",\n" +
                FixedMembers(2) +
                "      \"input_modalities\": [\n"
                "        \"text\",\n"
                "        \"image\"\n"
                "      ],\n" +
                kClosingMembers +
                "    },\n"
                "    {\n"
                "      \"slug\": \"alpha-1\",\n"
                "      \"display_name\": \"\",\n" +
                FixedMembers(3) +
                "      \"input_modalities\": [\n"
                "        \"text\"\n"
                "      ],\n" +
                kClosingMembers +
                "    }\n"
                "  ]\n"
                "}");
}

TEST(CreateCodexModelCatalogue, AnEmptyListGivesAnEmptyArray) {
  EXPECT_EQ(CreateCodexModelCatalogue({}), "{\n  \"models\": []\n}");
  // Models without an Id only: no entry either.
  EXPECT_EQ(CreateCodexModelCatalogue({Model(std::nullopt), Model(std::nullopt, "Shown")}),
            "{\n  \"models\": []\n}");
}

TEST(CreateCodexModelCatalogue, LeavesOutModelsWithoutIdAndKeepsThePositionsOfTheOthers) {
  EXPECT_EQ(CreateCodexModelCatalogue({Model(std::nullopt, "No Id"), Model("beta-2"), Model(std::nullopt),
                                       Model("", "Empty Id")}),
            "{\n"
            "  \"models\": [\n"
            "    {\n"
            "      \"slug\": \"beta-2\",\n"
            "      \"display_name\": \"beta-2\",\n" +
                FixedMembers(2) +
                "      \"input_modalities\": [\n"
                "        \"text\"\n"
                "      ],\n" +
                kClosingMembers +
                "    },\n"
                "    {\n"
                "      \"slug\": \"\",\n"
                "      \"display_name\": \"Empty Id\",\n" +
                FixedMembers(4) +
                "      \"input_modalities\": [\n"
                "        \"text\"\n"
                "      ],\n" +
                kClosingMembers +
                "    }\n"
                "  ]\n"
                "}");
}

TEST(CreateCodexModelCatalogue, RefusesAnAbsentEntry) {
  // An absent entry is refused, unlike a model whose Id is absent.
  const ModelList lists[] = {{Model("alpha-1"), std::nullopt, Model("gamma-3")},
                             {Model(std::nullopt), std::nullopt, Model("gamma-3")}};
  for (const ModelList& models : lists) {
    try {
      CreateCodexModelCatalogue(models);
      ADD_FAILURE() << "an absent entry was accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::kInvalidOperation);
      EXPECT_EQ(error.message(),
                "The model catalogue holds an empty entry (null) at $.data[1]; the setup cannot use it.");
    }
  }
}

TEST(CreateCodexModelCatalogue, EscapesIdsAndDisplayNames) {
  // The input is raw UTF-8 and mixes characters that JSON requires to be escaped with ones it
  // allows as they are, such as < and &.
  std::string text = CreateCodexModelCatalogue({Model("caf\xC3\xA9/<x>", "\"A&B\" 'C'+`D`\t\xF0\x9F\x98\x80")});
  EXPECT_NE(text.find("      \"slug\": \"caf\\u00E9/\\u003Cx\\u003E\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      \"display_name\": \"\\u0022A\\u0026B\\u0022 \\u0027C\\u0027\\u002B\\u0060D\\u0060"
                      "\\t\\uD83D\\uDE00\",\n"),
            std::string::npos)
      << text;
  // The text reads back to the same values.
  JsonValue document = ParseJsonWithComments(text);
  // The entry is a reference into the parsed document, so the document must stay alive while it is
  // used.
  const JsonObject& entry = document.AsObject().Find("models")->AsArray()[0].AsObject();
  EXPECT_EQ(entry.Find("slug")->text(), "caf\xC3\xA9/<x>");
  EXPECT_EQ(entry.Find("display_name")->text(), "\"A&B\" 'C'+`D`\t\xF0\x9F\x98\x80");
}

struct EntryCase {
  const char* name;
  TessalineModel model;
  const char* slug;          // the written value of "slug"; null: no entry
  const char* display_name;  // the written value of "display_name"
  const char* input;         // "input_modalities" on one line
};

// A value folded onto one line, so that a table row can hold it.
std::string Fold(const JsonValue& value) {
  std::string text = WriteIndentedJson(value), folded;
  for (char c : text) {
    // Blanks inside string values are dropped as well, so values in the table must hold no spaces.
    if (c != '\n' && c != ' ') folded += c;
  }
  return folded;
}

// Takes the model by value, so a row can pass a temporary and get back a changed copy.
TessalineModel WithMetadata(TessalineModel model, TessalineMetadata metadata) {
  model.Tessaline = std::move(metadata);
  return model;
}

TessalineModel WithInput(std::optional<TextList> input) {
  return WithMetadata(Model("m"), {{}, {}, {}, std::move(input), {}});
}

TEST(CreateCodexModelEntry, Table) {
  const EntryCase cases[] = {
      {"display name wins over id", Model("m", "Shown"), "\"m\"", "\"Shown\"", "[\"text\"]"},
      {"empty display name is used", Model("m", ""), "\"m\"", "\"\"", "[\"text\"]"},
      {"null id", Model(std::nullopt), nullptr, nullptr, nullptr},
      {"null id with display name", Model(std::nullopt, "Shown"), nullptr, nullptr, nullptr},
      {"null id with metadata", WithMetadata(Model(std::nullopt), {"tessaline", {}, "m", TextList{"text"}, {}}),
       nullptr, nullptr, nullptr},
      {"missing id", TessalineModel(), "\"\"", "\"\"", "[\"text\"]"},
      {"metadata without input modalities", WithMetadata(Model("m"), {"tessaline", {}, "m", {}, TextList{"text"}}),
       "\"m\"", "\"m\"", "[\"text\"]"},
      {"empty input modalities", WithInput(TextList{}), "\"m\"", "\"m\"", "[]"},
      {"text and image in their order", WithInput(TextList{"image", "text"}), "\"m\"", "\"m\"",
       "[\"image\",\"text\"]"},
      {"null elements dropped", WithInput(TextList{"image", std::nullopt, "text", std::nullopt}), "\"m\"", "\"m\"",
       "[\"image\",\"text\"]"},
      {"pdf, audio and unknown texts dropped",
       WithInput(TextList{"pdf", "text", "audio", "video", "image", "future"}), "\"m\"", "\"m\"",
       "[\"text\",\"image\"]"},
      {"compared exactly", WithInput(TextList{"Text", " image", "image ", "IMAGE", "", "text"}), "\"m\"", "\"m\"",
       "[\"text\"]"},
      {"repeats kept", WithInput(TextList{"text", "text"}), "\"m\"", "\"m\"", "[\"text\",\"text\"]"},
      {"all dropped gives no fallback", WithInput(TextList{std::nullopt, "pdf", "audio"}), "\"m\"", "\"m\"", "[]"},
      {"output modalities never written", WithMetadata(Model("m"), {{}, {}, {}, std::nullopt, TextList{"image"}}),
       "\"m\"", "\"m\"", "[\"text\"]"},
  };
  const char* kNames[] = {"slug",
                          "display_name",
                          "default_reasoning_level",
                          "supported_reasoning_levels",
                          "shell_type",
                          "visibility",
                          "supported_in_api",
                          "priority",
                          "supports_reasoning_summaries",
                          "default_reasoning_summary",
                          "supports_parallel_tool_calls",
                          "input_modalities",
                          "base_instructions",
                          "support_verbosity",
                          "truncation_policy",
                          "experimental_supported_tools"};
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<JsonObject> entry = CreateCodexModelEntry(c.model, 6);
    ASSERT_EQ(entry.has_value(), c.slug != nullptr);
    if (!entry) continue;
    ASSERT_EQ(entry->size(), std::size(kNames));
    for (size_t i = 0; i < entry->size(); ++i) EXPECT_EQ(entry->members()[i].name(), kNames[i]);
    EXPECT_EQ(Fold(*entry->Find("slug")), c.slug);
    EXPECT_EQ(Fold(*entry->Find("display_name")), c.display_name);
    EXPECT_EQ(Fold(*entry->Find("priority")), "7");
    EXPECT_EQ(Fold(*entry->Find("input_modalities")), c.input);
    EXPECT_EQ(Fold(*entry->Find("base_instructions")), "\"\"");
    EXPECT_EQ(Fold(*entry->Find("support_verbosity")), "false");
    EXPECT_EQ(Fold(*entry->Find("truncation_policy")), "{\"mode\":\"bytes\",\"limit\":10000}");
    EXPECT_EQ(Fold(*entry->Find("experimental_supported_tools")), "[]");
  }
}

}  // namespace
}  // namespace tessaline

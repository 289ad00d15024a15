#include "agents/modalities.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "agents/json_reader.h"
#include "agents/json_writer.h"

namespace tessaline {
namespace {

constexpr std::string_view kKnown[] = {"text", "image"};

struct Case {
  std::optional<TextList> list;
  const char* expected;  // JSON text
};

const Case kCases[] = {
    {std::nullopt, R"(["text"])"},
    {TextList{}, "[]"},
    {TextList{"image", "text"}, R"(["image", "text"])"},
    {TextList{"text", std::nullopt, "pdf", "image", "text"}, R"(["text", "image", "text"])"},
    // Compared exactly: no case folding, no trimming.
    {TextList{"Text", " image", "image "}, "[]"},
    {TextList{std::nullopt, "audio"}, "[]"},
};

TEST(KnownModalities, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(WriteIndentedJson(JsonValue(KnownModalities(c.list, kKnown))),
              WriteIndentedJson(ParseJsonWithComments(c.expected)));
  }
}

}  // namespace
}  // namespace tessaline

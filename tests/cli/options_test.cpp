/*
 * Runs TryGetOption over a table of argument lists and checks both the returned flag and the text
 * left in the output string, for names found and not found.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaline {
namespace {

struct Case {
  std::vector<std::string> args;
  const char* name;
  std::optional<std::string> value;  // nullopt: not found
};

// In the fifth row the argument after the option is taken as its value although it looks like an
// option; the sixth row finds that same argument as a name.
const Case kCases[] = {
    {{"--credential", "a"}, "--credential", "a"},
    {{"--credential"}, "--credential", std::nullopt},  // the last argument never names an option
    {{"x", "--credential", "a", "--credential", "b"}, "--credential", "a"},  // first occurrence wins
    {{"--credential", ""}, "--credential", ""},
    {{"--print-codex-key", "--credential", "p"}, "--print-codex-key", "--credential"},
    {{"--print-codex-key", "--credential", "p"}, "--credential", "p"},
    {{"--Credential", "a"}, "--credential", std::nullopt},  // letter case counts
    {{"--credential=a", "b"}, "--credential", std::nullopt},  // no "=" form
    {{"--cred", "a"}, "--credential", std::nullopt},          // no abbreviations
    {{"a", "--credential"}, "--credential", std::nullopt},
    {{}, "--endpoint", std::nullopt},
};

TEST(TryGetOption, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.name);
    // The preset text shows that a miss clears the output to empty.
    std::string value = "stale";
    bool found = TryGetOption(c.args, c.name, value);
    EXPECT_EQ(found, c.value.has_value());
    EXPECT_EQ(value, c.value.value_or(""));
  }
}

}  // namespace
}  // namespace tessaline

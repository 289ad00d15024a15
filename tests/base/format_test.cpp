#include "base/format.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace tessaline {
namespace {

struct Case {
  std::string_view pattern;
  std::initializer_list<std::string_view> values;
  std::string_view expected;
};

TEST(Format, Table) {
  const Case kCases[] = {
      {"The '{0}' scheme is not supported.", {"ftp"}, "The 'ftp' scheme is not supported."},
      {"{0} : '{1}'", {"No such file", "/a"}, "No such file : '/a'"},
      {"{1} before {0}, {1} again", {"a", "b"}, "b before a, b again"},
      {"at {0}", {""}, "at "},
      // An inserted value is final: its own braces are not placeholders.
      {"{0} and {1}", {"{1}", "x"}, "{1} and x"},
      // A number without a value, and braces that are no placeholder, stay.
      {"{0} {1}", {"a"}, "a {1}"},
      {"{x} {10} { 0} {0", {"a"}, "{x} {10} { 0} {0"},
      {"no placeholder", {"a"}, "no placeholder"},
      {"{9}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, "9"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Format(c.pattern, c.values), c.expected);
  }
}

}  // namespace
}  // namespace tessaline

// Parses arbitrary bytes as JSON with comments; whatever parses must come back
// unchanged from its indented text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/json_reader.h"
#include "agents/json_writer.h"
#include "base/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tessaline::JsonValue first;
  // Only the project's own error type counts as a refusal; any other exception escapes and ends
  // the run as a finding.
  try {
    first = tessaline::ParseJsonWithComments(text);
  } catch (const tessaline::Error&) {
    return 0;  // a syntax error is a normal outcome
  }
  std::string written = tessaline::WriteIndentedJson(first);
  for (char c : written) {
    // Without the cast, a signed char would hold byte 0xE9 as -23 and slip past the comparison.
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::fprintf(stderr, "the indented text is not ASCII\n");
      std::abort();
    }
  }
  tessaline::JsonValue second;
  // The writer produced this text, so here a syntax error is a finding.
  try {
    second = tessaline::ParseJsonWithComments(written);
  } catch (const tessaline::Error& error) {
    std::fprintf(stderr, "the indented text does not parse: %s\n", error.what());
    std::abort();
  }
  if (!(first == second)) {
    std::fprintf(stderr, "the indented text reads as another document\n");
    std::abort();
  }
  // Compares the texts as well as the values, which catches a difference in writing that the
  // equality test does not see.
  if (tessaline::WriteIndentedJson(second) != written) {
    std::fprintf(stderr, "the indented text is not stable\n");
    std::abort();
  }
  return 0;
}

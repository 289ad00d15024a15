// ValidateToml on arbitrary bytes: it returns or throws our Error, nothing
// else. With toml++ linked (TESSALINE_HAVE_TOMLPLUSPLUS), it also checks that
// the validator never accepts a text that toml++ refuses, apart from the
// intended differences.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "agents/toml_validator.h"
#include "base/error.h"

#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)
#include "tests/support/toml_peer.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool accepted = false;
  try {
    tessaline::ValidateToml(text);
    accepted = true;
  } catch (const tessaline::Error&) {
    // A refusal is a normal outcome.
  }
#if defined(TESSALINE_HAVE_TOMLPLUSPLUS)
  if (accepted) {
    std::string why = tessaline::testing::UnexplainedDifference(std::string(text));
    if (!why.empty() && why.rfind("only toml++ accepts", 0) != 0) {
      std::fprintf(stderr, "%s\n", why.c_str());
      std::abort();
    }
  }
#else
  (void)accepted;
#endif
  return 0;
}

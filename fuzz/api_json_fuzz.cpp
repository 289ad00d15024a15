// Feeds arbitrary bytes to the catalogue decoder. A decoding error is a normal
// outcome; a crash, a sanitizer report or any other exception is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "gateway/api_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    tessaline::DecodeModelsResponse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const tessaline::Error&) {
  }
  return 0;
}

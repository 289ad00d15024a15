// Runs a fuzz target once over each input, for builds without libFuzzer: the
// arguments are files, or folders whose files are all taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

/// The files that `argument` names: itself, or the regular files in that
/// folder in name order; empty (with `error` set) when it cannot be read.
std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& argument, std::error_code& error) {
  if (!std::filesystem::is_directory(argument, error)) {
    if (error) return {};
    return {argument};
  }
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(argument, error)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());  // a stable order makes a failure repeatable
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    for (const std::filesystem::path& input : InputsOf(argv[i], error)) {
      std::ifstream in(input, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return 1;
      }
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::fprintf(stderr, "running %s\n", input.c_str());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++runs;
    }
    if (error) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[i], error.message().c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "%zu inputs run\n", runs);
  // Nothing run means a wrong path, not a pass.
  return runs == 0 ? 1 : 0;
}

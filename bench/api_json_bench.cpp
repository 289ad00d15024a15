// Decoding a large catalogue answer: our strict decoder against nlohmann::json
// building its document and RapidJSON's SAX reader feeding a handler that
// keeps nothing. Each decoder also reports the peak of heap bytes that one
// decoding holds at once, relative to the body size ("peak_per_body_byte").
// A body of null entries only shows the peak where the text is cheapest per entry;
// bodies of empty entries or null modalities of 16 MiB and of the 64 MiB limit,
// whose records would take many times their text, show the peak up to the
// decoder's refusal. "counted_per_body_byte" is the decoder's own count of its
// records' memory at most, for a refused body the charge that passed the budget
// (and was never allocated) included.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "gateway/api_json.h"

#ifdef TESSALINE_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#ifdef TESSALINE_HAVE_RAPIDJSON
#include <rapidjson/reader.h>
#endif

// While g_counting is set, heap blocks are counted by their usable size, so
// that the peak one decoding reaches can be read around the call. Timed runs
// leave it unset and pay for no more than malloc and free.
namespace {
bool g_counting = false;
size_t g_live_bytes = 0;
size_t g_peak_bytes = 0;

void* CountedAllocate(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (g_counting) {
    g_live_bytes += malloc_usable_size(block);
    if (g_live_bytes > g_peak_bytes) g_peak_bytes = g_live_bytes;
  }
  return block;
}

void CountedFree(void* block) noexcept {
  if (block == nullptr) return;
  // A block from before counting began may be freed while it runs.
  if (g_counting) g_live_bytes -= std::min(g_live_bytes, malloc_usable_size(block));
  std::free(block);
}
}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* block) noexcept { CountedFree(block); }
void operator delete[](void* block) noexcept { CountedFree(block); }
void operator delete(void* block, size_t) noexcept { CountedFree(block); }
void operator delete[](void* block, size_t) noexcept { CountedFree(block); }

namespace {

constexpr int kModels = 50000;

// The machine may be shared: with --benchmark_repetitions, the fastest run
// shows the code's own cost best.
double Fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

// A catalogue like the gateway's: the members the decoder reads, members it
// skips (plain, nested and in arrays), escapes, null hints and null entries.
std::string MakeCatalogue() {
  static const char* const kVendors[] = {"anthropic", "openai", "google", "mistral", "meta", "qwen"};
  std::string body = "{\"object\":\"list\",\"data\":[";
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < kModels; ++i) {
    if (i > 0) body += ',';
    if (i % 1000 == 999) {
      body += "null";
      continue;
    }
    std::string vendor = kVendors[next() % 6];
    std::string model = "model-" + std::to_string(i) + (i % 3 ? "-mini" : "-large");
    body += "{\"id\":\"" + vendor + "/" + model + "\"";
    if (i % 4 == 0) body += ",\"created\":" + std::to_string(1700000000 + next() % 10000000);
    if (i % 8 == 0) body += ",\"owned_by\":\"" + vendor + "\"";
    body += ",\"display_name\":\"" + vendor + " " + model + (i % 7 == 0 ? " \\u00e9dition \\\"beta\\\"" : "") + "\"";
    body += ",\"context_window\":" + std::to_string(8192 << (next() % 6));
    body += ",\"max_input_tokens\":" + std::to_string(4096 + next() % 200000);
    body += ",\"max_output_tokens\":" + (i % 5 == 0 ? std::string("null") : std::to_string(next() % 65536));
    if (i % 10 == 0) {
      body += ",\"pricing\":{\"input\":0.0000" + std::to_string(next() % 100) + ",\"output\":1.5e-5,\"tiers\":[]}";
    }
    if (i % 10 == 0) {
      body += ",\"tessaline\":null";
    } else {
      body += ",\"tessaline\":{\"opencode_provider_id\":\"tessaline-" + vendor +
              "\",\"opencode_npm\":\"@ai-sdk/openai-compatible\",\"opencode_model_id\":\"" + model +
              "\",\"input_modalities\":[\"text\"" + (i % 2 ? ",\"image\"" : "") + (i % 4 == 1 ? ",null" : "") +
              "],\"output_modalities\":[\"text\"]}";
    }
    if (i % 2 == 0) body += ",\"supports_tools\":" + std::string(i % 4 ? "true" : "false");
    body += "}";
  }
  body += "],\"has_more\":false}";
  return body;
}

const std::string& Catalogue() {
  static const std::string body = MakeCatalogue();
  return body;
}

// The first thing each benchmark does: a wrong decoding must not be timed.
bool CheckDecoded(benchmark::State& state) {
  std::optional<tessaline::ModelsResponse> response = tessaline::DecodeModelsResponse(Catalogue());
  bool good = response && response->Data && response->Data->size() == kModels;
  if (good) {
    const tessaline::ModelList& models = *response->Data;
    const tessaline::ModelEntry& model = models[7];
    good = !models[999] && models[10] && !models[10]->Tessaline && model &&
           model->Id && model->Id->find("/model-7-") != std::string::npos &&
           model->DisplayName && model->DisplayName->find("\xC3\xA9" "dition \"beta\"") != std::string::npos &&
           model->ContextWindow && model->Tessaline &&
           model->Tessaline->OpenCodeNpm == "@ai-sdk/openai-compatible" &&
           model->Tessaline->InputModalities == tessaline::TextList({"text", "image"});
  }
  if (!good) state.SkipWithError("the catalogue decoded wrongly");
  return good;
}

// The peak of heap bytes held at once during `decode`, its result included.
template <class Decode>
size_t PeakBytesOf(Decode decode) {
  g_live_bytes = 0;
  g_peak_bytes = 0;
  g_counting = true;
  decode();
  g_counting = false;
  return g_peak_bytes;
}

void ReportBody(benchmark::State& state, size_t peak_bytes, const std::string& body = Catalogue()) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["peak_per_body_byte"] = static_cast<double>(peak_bytes) / static_cast<double>(body.size());
}

void ReportCounted(benchmark::State& state, size_t counted_bytes, const std::string& body) {
  state.counters["counted_per_body_byte"] = static_cast<double>(counted_bytes) / static_cast<double>(body.size());
}

// The decoder's own count of the memory that its records for `body` took at most.
size_t CountedBytes(const std::string& body) {
  size_t counted = 0;
  tessaline::DecodeModelsResponse(body, tessaline::kDecodeAllowanceBytes, counted);
  return counted;
}

void BM_DecodeModelsResponse(benchmark::State& state) {
  if (!CheckDecoded(state)) return;
  const std::string& body = Catalogue();
  size_t peak = PeakBytesOf([&] { benchmark::DoNotOptimize(tessaline::DecodeModelsResponse(body)); });
  for (auto _ : state) {
    std::optional<tessaline::ModelsResponse> response = tessaline::DecodeModelsResponse(body);
    benchmark::DoNotOptimize(response);
  }
  ReportBody(state, peak);
  ReportCounted(state, CountedBytes(body), body);
}
BENCHMARK(BM_DecodeModelsResponse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

constexpr size_t kNullEntries = 1'000'000;

// "data" of null entries only: 5 bytes of text for each absent entry.
const std::string& NullEntries() {
  static const std::string body = [] {
    std::string text = "{\"data\":[";
    for (size_t i = 0; i < kNullEntries; ++i) text += i == 0 ? "null" : ",null";
    return text + "]}";
  }();
  return body;
}

void BM_DecodeNullEntries(benchmark::State& state) {
  const std::string& body = NullEntries();
  std::optional<tessaline::ModelsResponse> checked = tessaline::DecodeModelsResponse(body);
  if (!checked || !checked->Data || checked->Data->size() != kNullEntries ||
      std::any_of(checked->Data->begin(), checked->Data->end(), [](const auto& entry) { return bool(entry); })) {
    state.SkipWithError("the null entries decoded wrongly");
    return;
  }
  checked.reset();
  size_t peak = PeakBytesOf([&] { benchmark::DoNotOptimize(tessaline::DecodeModelsResponse(body)); });
  for (auto _ : state) {
    std::optional<tessaline::ModelsResponse> response = tessaline::DecodeModelsResponse(body);
    benchmark::DoNotOptimize(response);
  }
  ReportBody(state, peak, body);
  ReportCounted(state, CountedBytes(body), body);
}
BENCHMARK(BM_DecodeNullEntries)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// `element` repeated between `open` and `close`, as many as fit the body size
// that the benchmark's argument gives in MiB (64 is the limit of an answer).
std::string Fill(const benchmark::State& state, const std::string& open, const std::string& element,
                 const std::string& close) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  std::string body = open + element;
  body.reserve(size);
  while (body.size() + 1 + element.size() + close.size() <= size) (body += ',') += element;
  return body + close;
}

// The decoder's count of its records' memory for `body`, or 0 when it did not
// refuse the body for its cost.
size_t CountedUpToTheRefusal(const std::string& body) {
  size_t counted = 0;
  try {
    tessaline::DecodeModelsResponse(body, tessaline::kDecodeAllowanceBytes, counted);
  } catch (const tessaline::Error& e) {
    if (e.message().rfind("The model catalogue needs more memory than allowed", 0) == 0) return counted;
  }
  return 0;
}

// Times the refusal of `body`, which must come for its cost.
void DecodeUntilRefused(benchmark::State& state, const std::string& body) {
  size_t counted = CountedUpToTheRefusal(body);
  if (counted == 0) {
    state.SkipWithError("the body was not refused for its cost");
    return;
  }
  size_t peak = PeakBytesOf([&] { benchmark::DoNotOptimize(CountedUpToTheRefusal(body)); });
  for (auto _ : state) benchmark::DoNotOptimize(CountedUpToTheRefusal(body));
  ReportBody(state, peak, body);
  ReportCounted(state, counted, body);
}

// "{}," is the cheapest text per model: 3 bytes for a whole record.
void BM_DecodeEmptyEntries(benchmark::State& state) {
  DecodeUntilRefused(state, Fill(state, "{\"data\":[", "{}", "]}"));
}
BENCHMARK(BM_DecodeEmptyEntries)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// "null," in a modality list: 5 bytes for one element of the list.
void BM_DecodeNullModalities(benchmark::State& state) {
  DecodeUntilRefused(state, Fill(state, "{\"data\":[{\"tessaline\":{\"input_modalities\":[", "null", "]}}]}"));
}
BENCHMARK(BM_DecodeNullModalities)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

#ifdef TESSALINE_HAVE_NLOHMANN
void BM_NlohmannParse(benchmark::State& state) {
  if (!CheckDecoded(state)) return;
  const std::string& body = Catalogue();
  if (nlohmann::json::parse(body)["data"].size() != kModels) {
    state.SkipWithError("nlohmann read the catalogue wrongly");
    return;
  }
  size_t peak = PeakBytesOf([&] { benchmark::DoNotOptimize(nlohmann::json::parse(body)); });
  for (auto _ : state) {
    nlohmann::json document = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(document);
  }
  ReportBody(state, peak);
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
#endif

#ifdef TESSALINE_HAVE_RAPIDJSON
// Counts the strings it is shown, so that the reader's work cannot be dropped.
struct CountingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler> {
  size_t strings = 0;
  bool Default() { return true; }
  bool String(const char*, rapidjson::SizeType, bool) {
    ++strings;
    return true;
  }
};

void BM_RapidJsonSax(benchmark::State& state) {
  if (!CheckDecoded(state)) return;
  const std::string& body = Catalogue();
  auto parse = [&] {
    rapidjson::Reader reader;
    rapidjson::StringStream stream(body.c_str());
    CountingHandler handler;
    if (!reader.Parse(stream, handler)) return size_t{0};
    return handler.strings;
  };
  if (parse() == 0) {
    state.SkipWithError("RapidJSON read the catalogue wrongly");
    return;
  }
  size_t peak = PeakBytesOf([&] { benchmark::DoNotOptimize(parse()); });
  for (auto _ : state) benchmark::DoNotOptimize(parse());
  ReportBody(state, peak);
}
BENCHMARK(BM_RapidJsonSax)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
#endif

}  // namespace

BENCHMARK_MAIN();

// Reading a 20 MB JSON-with-comments document and writing it back indented,
// beside nlohmann::ordered_json and RapidJSON doing the same. The benchmarks
// that read and write also report peak_x: the most memory held at once over
// the input's size (see ReportPeak), counted by the allocation functions below.
//
//   json_document_bench --emit=strict|comments|full   prints a variant and exits
//   (bench/json_python_peer.py times Python on the strict one).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

#include "agents/json_file.h"
#include "agents/json_reader.h"
#include "agents/json_writer.h"

#if TESSALINE_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#if TESSALINE_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#endif

// ------------------------------------------------------- allocation count

namespace {

// Counted from program start and not only around a measurement, so each block that CountedFree
// subtracts was added before and the unsigned count cannot fall below zero.
size_t g_live = 0;  // bytes held now
size_t g_peak = 0;  // most bytes held since ReportPeak began

void* CountedAllocate(size_t size) {
  // malloc may answer a size of 0 with null, which the next line would take for exhausted memory.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // The usable size may exceed the size asked for, but it can be asked again when the block is
  // freed, so no size has to be stored beside it.
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}

void CountedFree(void* p) noexcept {
  if (p == nullptr) return;
  // Must come before free, after which the block may no longer be asked for its size.
  g_live -= malloc_usable_size(p);
  std::free(p);
}

void* CountedReallocate(void* p, size_t size) {
  // Read before realloc, which may move the block and leave p invalid.
  size_t before = p == nullptr ? 0 : malloc_usable_size(p);
  void* q = std::realloc(p, size == 0 ? 1 : size);
  if (q == nullptr) throw std::bad_alloc();
  // For a shrinking block the difference wraps around, and the unsigned sum still comes out right:
  // 1000 bytes live and a block going from 400 to 100 leave 700. If realloc fails, the throw above
  // comes first and the count keeps the old block, which still exists.
  g_live += malloc_usable_size(q) - before;
  if (g_live > g_peak) g_peak = g_live;
  return q;
}

}  // namespace

// These replace the operators for the whole program, the benchmark library included, which is why
// ReportPeak works with differences from a starting value.
void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

#if TESSALINE_HAVE_RAPIDJSON
// RapidJSON allocates through malloc, not operator new: this lets the count see it.
class CountingAllocator {
 public:
  [[maybe_unused]] static const bool kNeedFree = true;  // read by RapidJSON
  void* Malloc(size_t size) { return size == 0 ? nullptr : CountedAllocate(size); }
  // The old size that RapidJSON passes goes unused, since CountedReallocate asks the block itself.
  // A new size of 0 frees the block and gives null, matching Malloc(0).
  void* Realloc(void* p, size_t, size_t size) {
    if (size == 0) {
      CountedFree(p);
      return nullptr;
    }
    return CountedReallocate(p, size);
  }
  static void Free(void* p) noexcept { CountedFree(p); }
};
using RapidDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<CountingAllocator>, CountingAllocator>;
using RapidBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, CountingAllocator>;
#endif

// --------------------------------------------------------------- the input

constexpr size_t kTargetSize = 20 * 1024 * 1024;

// The same records in three forms: with comments and trailing commas, with
// comments only (for nlohmann, which has no trailing commas), and strict JSON.
enum class Form { kFull, kComments, kStrict };

// Appends one document to out_ piece by piece. Content depends only on the record's index, never
// on the form, so the three forms hold equal data and differ only in comments and commas.
class Generator {
 public:
  explicit Generator(Form form) : comments_(form != Form::kStrict), trailing_(form == Form::kFull) {}

  std::string Document(size_t records) {
    out_ = "{\n";
    Comment(1, "generated settings");
    Name(1, "version");
    out_ += "3";
    Next(1);
    Name(1, "sections");
    out_ += "[\n";
    for (size_t i = 0; i < records; ++i) {
      Record(2, i);
      // Between records the comma is required; after the last one it is a trailing comma. With two
      // records, the strict form writes it only after record 0.
      if (i + 1 < records || trailing_) out_ += ',';
      out_ += '\n';
    }
    Indent(1);
    out_ += "]";
    if (trailing_) out_ += ',';
    out_ += "\n}\n";
    // out_ is a member, so without the move the whole text would be copied. The assignment at the
    // top of Document gives it a known value again if it is called once more.
    return std::move(out_);
  }

  // How many records make the full form about `size` bytes.
  static size_t RecordsFor(size_t size) {
    // Measures the average over 1000 sample records, the few bytes of the frame included. Ids past
    // 999 take more digits than the sample's, so the size is only met roughly.
    Generator probe(Form::kFull);
    size_t per_record = probe.Document(1000).size() / 1000;
    return size / per_record;
  }

 private:
  // Writes the braces at depth, the members at depth + 1 and those of "nested" at depth + 2. It
  // ends right after the closing brace: Document adds the comma and the newline.
  void Record(int depth, size_t i) {
    // One value feeds all the varied members through different remainders, so a record is the same
    // in each form and each run.
    uint64_t r = Random(i);
    Indent(depth);
    out_ += "{\n";
    if (i % 4 == 0) Comment(depth + 1, "record " + std::to_string(i));
    Name(depth + 1, "id");
    out_ += std::to_string(i);
    Next(depth + 1);
    Name(depth + 1, "name");
    out_ += "\"item-" + std::to_string(r % 100000) + " \\\"quoted\\\" \\/ \\u00e9\\n\"";
    Next(depth + 1);
    Name(depth + 1, "title");
    // Raw UTF-8 with characters of two, three and four bytes, and one title in plain ASCII. The
    // remainder below must match the number of titles.
    static const char* const kTitles[] = {"Caf\xC3\xA9 cr\xC3\xA8me", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                          "smile \xF0\x9F\x98\x80", "plain title text"};
    out_ += '"';
    out_ += kTitles[r % 4];
    out_ += '"';
    Next(depth + 1);
    Name(depth + 1, "price");
    // The comma is written here and not by Next, because the line comment must follow it on the
    // same line: after the comment's slashes a comma would be part of the comment.
    out_ += std::to_string(r % 1000) + ".50,";
    if (comments_) out_ += " // in euros";
    out_ += '\n';
    Name(depth + 1, "ratio");
    out_ += "-1.5E-" + std::to_string(r % 9 + 1);
    Next(depth + 1);
    Name(depth + 1, "active");
    out_ += r % 2 ? "true" : "false";
    Next(depth + 1);
    Name(depth + 1, "note");
    out_ += "\"The quick brown fox jumps over the lazy dog, then rests a while by the river.\"";
    Next(depth + 1);
    Name(depth + 1, "tags");
    out_ += "[\"alpha\", \"beta\", \"gamma\"";
    // In the full form the trailing comma comes after this block comment, so a reader has to skip
    // a comment between a value and its comma.
    if (comments_) out_ += " /* more later */";
    if (trailing_) out_ += ',';
    out_ += ']';
    Next(depth + 1);
    Name(depth + 1, "nested");
    out_ += "{\n";
    Name(depth + 2, "empty");
    out_ += "null";
    Next(depth + 2);
    Name(depth + 2, "list");
    out_ += "[1, 2, 3, " + std::to_string(r % 997) + "]";
    Next(depth + 2);
    Name(depth + 2, "path");
    // The text holds two backslashes for each one in the path, as JSON requires.
    out_ += "\"C:\\\\Users\\\\me\\\\settings.json\"";
    if (trailing_) out_ += ',';
    out_ += '\n';
    Indent(depth + 1);
    out_ += '}';
    if (trailing_) out_ += ',';
    out_ += '\n';
    Indent(depth);
    out_ += '}';
  }

  // The name is written without escaping, so it must hold no quotes, backslashes or control
  // characters.
  void Name(int depth, std::string_view name) {
    Indent(depth);
    out_ += '"';
    out_ += name;
    out_ += "\": ";
  }

  // Ends a member that another one follows. The depth is ignored, since the following Name indents
  // its own line.
  void Next(int) { out_ += ",\n"; }

  void Comment(int depth, const std::string& text) {
    if (!comments_) return;
    Indent(depth);
    out_ += "// " + text + "\n";
  }

  void Indent(int depth) { out_.append(static_cast<size_t>(depth) * 4, ' '); }

  // Mixes the index into a repeatable value, with unsigned overflow wrapping as intended. The
  // added 1 matters for index 0, which would otherwise stay 0 through every step.
  static uint64_t Random(uint64_t i) {
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 27);
  }

  bool comments_;
  bool trailing_;
  std::string out_;
};

// The first call builds all three texts, whichever form it asks for, and they live until the
// program ends, so the references stay valid. Callers fetch their input before ReportPeak, which
// keeps the building out of the measured peak.
const std::string& Input(Form form) {
  static const size_t records = Generator::RecordsFor(kTargetSize);
  static const std::string full = Generator(Form::kFull).Document(records);
  static const std::string comments = Generator(Form::kComments).Document(records);
  static const std::string strict = Generator(Form::kStrict).Document(records);
  return form == Form::kFull ? full : form == Form::kComments ? comments : strict;
}

// Runs `work` once outside the timing and reports as peak_x the most memory it
// held at once, plus the input text when the caller holds that throughout,
// over the input's size.
template <typename Work>
void ReportPeak(benchmark::State& state, const std::string& input, bool input_held, Work work) {
  size_t before = g_live;
  // Drops the higher peak that building the inputs or an earlier check may have left.
  g_peak = g_live;
  work();
  // The input was allocated before the start and so is missing from the difference. With 100 MB
  // live at the start, a peak of 160 MB and a held input of 20 MB, this gives 80 MB, reported as
  // 4.
  size_t peak = g_peak - before + (input_held ? input.size() : 0);
  state.counters["peak_x"] = static_cast<double>(peak) / static_cast<double>(input.size());
}

// ------------------------------------------------------------- benchmarks

void BM_Tessaline_ReadWrite(benchmark::State& state) {
  const std::string& input = Input(Form::kFull);
  // One check before timing: the written text reads as the same document.
  {
    // The block around the check frees this document before the peak is measured and the timing
    // starts.
    tessaline::JsonValue document = tessaline::ParseJsonWithComments(input);
    // The second comparison shows that comments and trailing commas leave the values unchanged, as
    // the strict form must read as an equal document.
    if (!(tessaline::ParseJsonWithComments(tessaline::WriteIndentedJson(document)) == document) ||
        !(tessaline::ParseJsonWithComments(Input(Form::kStrict)) == document)) {
      state.SkipWithError("round trip changed the document");
      return;
    }
  }
  // The parsed document is a temporary that lives to the end of the full expression, so the peak
  // covers document and written text together.
  ReportPeak(state, input, true, [&] { tessaline::WriteIndentedJson(tessaline::ParseJsonWithComments(input)); });
  for (auto _ : state) {
    std::string written = tessaline::WriteIndentedJson(tessaline::ParseJsonWithComments(input));
    benchmark::DoNotOptimize(written.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Tessaline_ReadWrite)->Unit(benchmark::kMillisecond);

void BM_Tessaline_Read(benchmark::State& state) {
  const std::string& input = Input(Form::kFull);
  for (auto _ : state) {
    // Declared inside the loop, so destroying the document is timed along with reading it.
    tessaline::JsonValue document = tessaline::ParseJsonWithComments(input);
    benchmark::DoNotOptimize(&document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Tessaline_Read)->Unit(benchmark::kMillisecond);

void BM_Tessaline_Write(benchmark::State& state) {
  const std::string& input = Input(Form::kFull);
  // Parsed once before the loop, so that only writing is timed. The rate is still given in bytes
  // of input, not of written text.
  tessaline::JsonValue document = tessaline::ParseJsonWithComments(input);
  for (auto _ : state) {
    std::string written = tessaline::WriteIndentedJson(document);
    benchmark::DoNotOptimize(written.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Tessaline_Write)->Unit(benchmark::kMillisecond);

// The whole road of a configuration file: ReadJsonObjectAsync from disk, then the text.
void BM_Tessaline_FileReadWrite(benchmark::State& state) {
  const std::string& input = Input(Form::kFull);
  // The process id keeps two runs at the same time from sharing a file.
  std::string name = "json_document_bench." + std::to_string(::getpid());
  std::string path = (std::filesystem::temp_directory_path() / name).string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path, std::ios::binary) << input;
  // Passes false because this path starts from the file and does not need the text in input, which
  // only served to write that file.
  ReportPeak(state, input, false, [&] { tessaline::WriteIndentedJson(tessaline::ReadJsonObjectAsync(path)); });
  for (auto _ : state) {
    std::string written = tessaline::WriteIndentedJson(tessaline::ReadJsonObjectAsync(path));
    benchmark::DoNotOptimize(written.data());
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Tessaline_FileReadWrite)->Unit(benchmark::kMillisecond);

#if TESSALINE_HAVE_NLOHMANN
void BM_Nlohmann_ReadWrite(benchmark::State& state) {
  const std::string& input = Input(Form::kComments);  // no trailing commas in this version
  const auto run = [&] {
    // The null is the absent parser callback, and the true after it makes a parse error throw.
    // ordered_json keeps the members in their order of appearance.
    return nlohmann::ordered_json::parse(input, nullptr, true, /*ignore_comments=*/true).dump(2);
  };
  ReportPeak(state, input, true, run);
  for (auto _ : state) {
    std::string written = run();
    benchmark::DoNotOptimize(written.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Nlohmann_ReadWrite)->Unit(benchmark::kMillisecond);
#endif

#if TESSALINE_HAVE_RAPIDJSON
void BM_RapidJson_ReadWrite(benchmark::State& state) {
  const std::string& input = Input(Form::kFull);
  // RapidJSON rejects comments and trailing commas unless told otherwise, and the full form has
  // both. The third flag hands numbers over as text, without converting them.
  constexpr unsigned kFlags =
      rapidjson::kParseCommentsFlag | rapidjson::kParseTrailingCommasFlag | rapidjson::kParseNumbersAsStringsFlag;
  {
    RapidDocument document;
    // Parse errors are looked for only here; run below repeats the same parse without checking.
    if (document.Parse<kFlags>(input.data(), input.size()).HasParseError()) {
      state.SkipWithError("RapidJSON does not read the input");
      return;
    }
  }
  const auto run = [&] {
    // Document, buffer and writer are new in each call, so their allocation and release are part
    // of both the time and the peak.
    RapidDocument document;
    document.Parse<kFlags>(input.data(), input.size());
    // Written as UTF-8, RapidJSON's default: less escaping than our ASCII text.
    RapidBuffer buffer;
    // The last template argument makes the writer's own nesting stack count as well.
    rapidjson::PrettyWriter<RapidBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, CountingAllocator> writer(buffer);
    writer.SetIndent(' ', 2);
    document.Accept(writer);
    return buffer.GetSize();  // the text stays in RapidJSON's buffer: no copy to charge it with
  };
  ReportPeak(state, input, true, run);
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_RapidJson_ReadWrite)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// A main of its own, so that --emit can print and leave before the benchmark library starts. Other
// arguments are passed on to Initialize.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (!arg.starts_with("--emit=")) continue;
    // Skips the 7 characters of "--emit=". Any form other than "full" or "comments", even a
    // misspelt one, selects the strict text.
    std::string_view form = arg.substr(7);
    const std::string& text =
        Input(form == "full" ? Form::kFull : form == "comments" ? Form::kComments : Form::kStrict);
    // Writes the exact bytes by length, with nothing added, so the output can serve directly as an
    // input file.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

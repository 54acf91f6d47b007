// bench_json: MB/s of reading and writing a generated 1 MiB document and a 300-byte API body,
// tzor::json beside nlohmann-json (read and write) and simdjson (read only), same inputs.
//   bench_json --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <simdjson.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tzor/json/read.hpp"
#include "tzor/json/typed.hpp"
#include "tzor/json/write.hpp"

namespace {

using namespace tzor::json;

// The nested object inside each Channel. Between them its four members cover a floating-point
// number, an array of strings, a boolean and a value that may be absent.
struct Meta {
  double gain = 0;
  std::vector<std::string> tags;
  bool ok = false;
  std::optional<std::string> note;
  // Ties each JSON key to a member pointer at compile time. The table is a function-local static,
  // so it is built on the first call and the returned reference stays valid afterwards.
  static const Doc<Meta>& json_doc() {
    static const Doc<Meta> d("Meta", {
                                         field<&Meta::gain>("gain"),
                                         field<&Meta::tags>("tags"),
                                         field<&Meta::ok>("ok"),
                                         field<&Meta::note>("note"),
                                     });
    return d;
  }
};

// One element of the large document. It mixes an integer, escaped text, a run of doubles, a nested
// object and a string map, so no single kind of value decides the result alone.
struct Channel {
  std::uint64_t id = 0;
  std::string name;
  std::vector<double> values;
  Meta meta;
  std::map<std::string, std::string> labels;
  static const Doc<Channel>& json_doc() {
    static const Doc<Channel> d("Channel", {
                                               field<&Channel::id>("id"),
                                               field<&Channel::name>("name"),
                                               field<&Channel::values>("values"),
                                               field<&Channel::meta>("meta"),
                                               field<&Channel::labels>("labels"),
                                           });
    return d;
  }
};

// Typed form of the text in small_text(), which fills all eight members, so the empty state of the
// optionals is not exercised here.
struct Body {
  std::optional<std::uint16_t> device_id;
  std::string questionnaire_id;
  std::string state;
  std::vector<std::string> answered_question_ids;
  std::optional<std::string> last_question_id;
  std::optional<std::string> idempotency_key;
  // Needs 64 bits: the sample value 1766332800123 is far beyond the 32-bit range.
  std::optional<std::int64_t> ts_ms;
  // Held as a generic Value, so even the typed read builds a small tree for this one member.
  std::optional<Value> client;
  static const Doc<Body>& json_doc() {
    using T = Body;
    static const Doc<T> d("Body", {
                                      field<&T::device_id>("device_id"),
                                      field<&T::questionnaire_id>("questionnaire_id"),
                                      field<&T::state>("state"),
                                      field<&T::answered_question_ids>("answered_question_ids"),
                                      field<&T::last_question_id>("last_question_id"),
                                      field<&T::idempotency_key>("idempotency_key"),
                                      field<&T::ts_ms>("ts_ms"),
                                      field<&T::client>("client"),
                                  });
    return d;
  }
};

// Adds channels until their written size reaches 1 MiB, so the total overshoots by less than one
// channel. The fixed seed gives the same data on every run, which keeps results comparable between
// runs.
std::vector<Channel> make_channels() {
  std::vector<Channel> out;
  std::uint64_t seed = 12345;
  // A linear congruential step that wraps modulo 2^64. The shift drops the low 11 bits, which are
  // the least random ones in such a generator.
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 11;
  };
  std::size_t approx = 0;
  for (std::uint64_t i = 0; approx < 1024 * 1024; ++i) {
    Channel c;
    c.id = i;
    // The quotes and the tab must be escaped in JSON, and the two bytes \xc3\xa9 are one non-ASCII
    // UTF-8 character, so names cannot be handled as plain ASCII runs.
    c.name = "channel \"" + std::to_string(i) + "\" \xc3\xa9\tecg";
    for (int k = 0; k < 16; ++k)
      c.values.push_back(static_cast<double>(next() % 2000000) / 997.0 - 1000.0);
    // Steps of one eighth from 1.0 to 125.875, exact in binary and short in decimal, unlike most
    // of the quotients by 997 above.
    c.meta.gain = 1.0 + static_cast<double>(next() % 1000) / 8.0;
    c.meta.tags = {"raw", "lead-" + std::to_string(i % 3), "filtered"};
    c.meta.ok = i % 2 == 0;
    // Channels 0, 5, 10 and so on carry a note. next() is drawn only for those, so changing this
    // condition also shifts the numbers of the channels that follow.
    if (i % 5 == 0) c.meta.note = "re-referenced at " + std::to_string(next() % 100000) + " ms";
    c.labels = {{"unit", "mV"}, {"site", "chest"}, {"z", std::to_string(i)}};
    // Written here only to learn its size, with one byte more for the comma between elements. This
    // has to come before the move below, which empties c.
    approx += write(c).size() + 1;
    out.push_back(std::move(c));
  }
  return out;
}

// Built once, on first use. The library may call a benchmark function several times while it
// settles the iteration count, and the static keeps that from generating the data again.
const std::vector<Channel>& channels() {
  static const std::vector<Channel> c = make_channels();
  return c;
}
// Written from channels(), so the text that is read and the objects that are written hold the same
// data.
const std::string& big_text() {
  static const std::string s = write(channels());
  return s;
}
const std::string& small_text() {
  static const std::string s =
      R"({"device_id":7,"questionnaire_id":"pre-session-mood","state":"in_progress",)"
      R"("answered_question_ids":["q1","q2","q3","q4"],"last_question_id":"q4",)"
      R"("idempotency_key":"0f8a1c2e-5b7d-4e21-9a3c-77d1e0b2c9f4","ts_ms":1766332800123,)"
      R"("client":{"client_id":"tablet-3","client_name":"Front desk","client_role":"operator"}})";
  return s;
}

// Call after the timing loop, when iterations() is the full count: 1,000 iterations of 300 bytes
// give 300,000 bytes, which the library divides by the measured time.
void set_bytes(benchmark::State& st, std::size_t n) {
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(n));
}

// ---- reading ---------------------------------------------------------------------------------

void read_tzor_tree(benchmark::State& st, const std::string& text) {
  for (auto _ : st) {
    auto v = parse(text);
    // Keeps the compiler from discarding a parse whose result is otherwise unused. v is destroyed
    // inside the loop, so freeing the tree is timed too.
    benchmark::DoNotOptimize(v);
  }
  set_bytes(st, text.size());
}

// T appears only in the body, so callers must name it explicitly.
template <class T>
void read_tzor_typed(benchmark::State& st, const std::string& text) {
  for (auto _ : st) {
    auto v = read<T>(text);
    if (!v) st.SkipWithError("typed read failed");
    benchmark::DoNotOptimize(v);
  }
  set_bytes(st, text.size());
}

void read_nlohmann(benchmark::State& st, const std::string& text) {
  for (auto _ : st) {
    // Throws on malformed text by default, so there is no result to test.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  set_bytes(st, text.size());
}

void read_simdjson(benchmark::State& st, const std::string& text) {
  // Kept outside the loop so its buffers are reused between iterations. The parsed document lives
  // in the parser, and each parse replaces the one before.
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so it needs padding bytes there. The copy is made
  // before timing starts, and the rate still counts text.size() without the padding.
  const simdjson::padded_string padded(text);
  for (auto _ : st) {
    auto doc = parser.parse(padded);
    if (doc.error()) st.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(st, text.size());
}

void BM_Read1MiB_TzorTree(benchmark::State& st) {
  read_tzor_tree(st, big_text());
}
void BM_Read1MiB_TzorTyped(benchmark::State& st) {
  read_tzor_typed<std::vector<Channel>>(st, big_text());
}
void BM_Read1MiB_Nlohmann(benchmark::State& st) {
  read_nlohmann(st, big_text());
}
void BM_Read1MiB_Simdjson(benchmark::State& st) {
  read_simdjson(st, big_text());
}
void BM_Read300B_TzorTree(benchmark::State& st) {
  read_tzor_tree(st, small_text());
}
void BM_Read300B_TzorTyped(benchmark::State& st) {
  read_tzor_typed<Body>(st, small_text());
}
void BM_Read300B_Nlohmann(benchmark::State& st) {
  read_nlohmann(st, small_text());
}
void BM_Read300B_Simdjson(benchmark::State& st) {
  read_simdjson(st, small_text());
}

// ---- writing ---------------------------------------------------------------------------------

void write_tzor_tree(benchmark::State& st, const std::string& text) {
  // Parsed before the loop, so only the writing is timed.
  const Value tree = parse(text).value();
  std::size_t n = 0;
  for (auto _ : st) {
    std::string out = to_string(tree);
    // The rate uses the bytes this writer produced, not the input length, since the two may be
    // formatted differently.
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(st, n);
}

void write_nlohmann(benchmark::State& st, const std::string& text) {
  const nlohmann::json tree = nlohmann::json::parse(text);
  std::size_t n = 0;
  for (auto _ : st) {
    std::string out = tree.dump();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(st, n);
}

template <class T>
void write_tzor_typed(benchmark::State& st, const T& v) {
  std::size_t n = 0;
  for (auto _ : st) {
    std::string out = write(v);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  set_bytes(st, n);
}

void BM_Write1MiB_TzorTree(benchmark::State& st) {
  write_tzor_tree(st, big_text());
}
void BM_Write1MiB_TzorTyped(benchmark::State& st) {
  write_tzor_typed(st, channels());
}
void BM_Write1MiB_Nlohmann(benchmark::State& st) {
  write_nlohmann(st, big_text());
}
void BM_Write300B_TzorTree(benchmark::State& st) {
  write_tzor_tree(st, small_text());
}
void BM_Write300B_TzorTyped(benchmark::State& st) {
  // Read back from the same text the tree benchmarks use, once and outside the timed loop.
  static const Body b = read<Body>(small_text()).value();
  write_tzor_typed(st, b);
}
void BM_Write300B_Nlohmann(benchmark::State& st) {
  write_nlohmann(st, small_text());
}

// Registration happens during static initialisation, before main runs. The function name becomes
// the benchmark's name in the output and for --benchmark_filter.
BENCHMARK(BM_Read1MiB_TzorTree);
BENCHMARK(BM_Read1MiB_TzorTyped);
BENCHMARK(BM_Read1MiB_Nlohmann);
BENCHMARK(BM_Read1MiB_Simdjson);
BENCHMARK(BM_Read300B_TzorTree);
BENCHMARK(BM_Read300B_TzorTyped);
BENCHMARK(BM_Read300B_Nlohmann);
BENCHMARK(BM_Read300B_Simdjson);
BENCHMARK(BM_Write1MiB_TzorTree);
BENCHMARK(BM_Write1MiB_TzorTyped);
BENCHMARK(BM_Write1MiB_Nlohmann);
BENCHMARK(BM_Write300B_TzorTree);
BENCHMARK(BM_Write300B_TzorTyped);
BENCHMARK(BM_Write300B_Nlohmann);

}  // namespace

// glibc hands freed heap tops back to the kernel by default, so every iteration of a tree
// benchmark would re-fault its pages; that measures the allocator's trimming, not the readers.
// Both libraries run with the same settings.
int main(int argc, char** argv) {
  // 256 << 20 is 268,435,456 bytes, or 256 MiB. It is set before any benchmark runs, and so before
  // the shared documents are built.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so anything left is unknown, and a mistyped
  // flag ends the program instead of being ignored.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

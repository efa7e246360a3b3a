// Decoder throughput: realistic answers with 20 and more records each (the
// meters and the coding tables of the golden readouts), decoded into their
// text lines as the REQ_UD2 screen writes them. Also counts heap allocations
// per telegram: a record holds its texts inside itself, so a record allocates
// nothing; only the manufacturer-data texts of a telegram may.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "decode/record_parser.h"
#include "link/test_slave.h"

namespace {
std::atomic<long> gAllocations{0};
} // namespace

// Counting replacement of the global allocation functions. GCC cannot see
// that the matching delete below frees with free().
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void *operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n ? n : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Collects the lines into one reused buffer, as a screen keeps its cells.
class LineBuffer : public mbus::TextOutput {
public:
  std::string text;
  void write(std::string_view t) override { text.append(t); }
  void lineEnd() override { text.push_back('\n'); }
  int column() const override { return 1; }
  void gotoColumn(int) override { text.push_back(' '); }
  void setTextColor(uint8_t) override {}
  int width() const override { return 0; }
};

std::vector<mbus::Telegram> corpus() {
  const std::filesystem::path dir = std::filesystem::path(MBUS_SOURCE_DIR) / "tests/decode/data";
  const char *names[] = {"meter_heat",      "meter_water",     "meter_electricity",
                         "meter_gas",       "codings_all",     "vif_fd_extension",
                         "vife_combinable", "vif_fb_extension"};
  std::vector<mbus::Telegram> all;
  for (const char *n : names) {
    std::ifstream in(dir / (std::string(n) + ".hex"));
    mbus::Telegram t;
    for (uint8_t b : mbus::readHexPairs(in))
      t.append(b);
    all.push_back(t);
  }
  return all;
}

void BM_DecodeReadout(benchmark::State &state) {
  const std::vector<mbus::Telegram> telegrams = corpus();
  const mbus::Config config;
  mbus::ReadoutHooks hooks;
  LineBuffer out;
  out.text.reserve(1 << 16);
  long records = 0, telegramsDone = 0;
  // Record count of the corpus, once.
  for (const auto &t : telegrams)
    (void)mbus::walkRecords(t, config, [&](const mbus::DataRecord &) { ++records; });
  const double recordsPerTelegram = static_cast<double>(records) / telegrams.size();
  const long allocBefore = gAllocations.load();
  size_t i = 0;
  for (auto _ : state) {
    out.text.clear();
    mbus::writeReadout(out, telegrams[i], config, hooks);
    benchmark::DoNotOptimize(out.text.data());
    if (++i == telegrams.size())
      i = 0;
    ++telegramsDone;
  }
  const long allocs = gAllocations.load() - allocBefore;
  state.SetItemsProcessed(telegramsDone);
  state.counters["records/telegram"] = recordsPerTelegram;
  state.counters["allocs/telegram"] =
      telegramsDone ? static_cast<double>(allocs) / static_cast<double>(telegramsDone) : 0;
  state.counters["allocs/record"] =
      telegramsDone ? static_cast<double>(allocs) / (telegramsDone * recordsPerTelegram) : 0;
}
BENCHMARK(BM_DecodeReadout);

} // namespace

namespace {
// The same telegrams as one JSON object each, as mbus-decode --json and
// mbus-read --json write them.
void BM_DecodeJson(benchmark::State &state) {
  const std::vector<mbus::Telegram> telegrams = corpus();
  const mbus::Config config;
  std::vector<mbus::JsonAnswer> answers(telegrams.size());
  for (auto &a : answers)
    a.kind = mbus::AnswerKind::RSP_UD;
  size_t bytes = 0;
  const long allocBefore = gAllocations.load();
  size_t i = 0;
  for (auto _ : state) {
    const std::string json = mbus::readoutJson(telegrams[i], answers[i], config);
    bytes += json.size();
    benchmark::DoNotOptimize(json.data());
    if (++i == telegrams.size())
      i = 0;
  }
  const long allocs = gAllocations.load() - allocBefore;
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["allocs/telegram"] =
      state.iterations() ? static_cast<double>(allocs) / static_cast<double>(state.iterations())
                         : 0;
}
BENCHMARK(BM_DecodeJson);

void BM_WalkOnly(benchmark::State &state) {
  const std::vector<mbus::Telegram> telegrams = corpus();
  const mbus::Config config;
  size_t i = 0;
  mbus::DataRecord r;
  for (auto _ : state) {
    mbus::RecordWalk walk;
    for (;;) {
      mbus::decodeNextRecord(telegrams[i], config, walk, r);
      if (walk.endOfData)
        break;
      benchmark::DoNotOptimize(r.valueText.data());
    }
    if (++i == telegrams.size())
      i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WalkOnly);
} // namespace

BENCHMARK_MAIN();

// Decoding a large telegram log: 100,000 entries of a bus such as the demo
// bus (RSP_UD answers of 89 bytes with 13 records, scans that time out,
// selections, writes), read back and written out as mbus-decode --log does,
// in text and in JSON Lines. Goal: well under a second per 10,000 entries.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/config.h"
#include "link/telegram_log.h"
#include "logview/log_view.h"

namespace {

mbus::Telegram ofBytes(std::initializer_list<uint8_t> b) {
  mbus::Telegram t;
  for (uint8_t x : b)
    t.append(x);
  return t;
}

// The heat meter of the demo bus at address 1.
const mbus::Telegram kAnswer = ofBytes(
    {0x68, 0x53, 0x53, 0x68, 0x08, 0x01, 0x72, 0x78, 0x56, 0x34, 0x12, 0xAD, 0x10, 0x01, 0x04,
     0x01, 0x00, 0x00, 0x00, 0x04, 0x06, 0x39, 0x30, 0x00, 0x00, 0x04, 0x14, 0x47, 0x94, 0x03,
     0x00, 0x02, 0x2D, 0x98, 0x00, 0x02, 0x3B, 0xD2, 0x04, 0x02, 0x5A, 0xF1, 0x02, 0x02, 0x5E,
     0xC4, 0x01, 0x02, 0x61, 0xC2, 0x0B, 0x04, 0x6D, 0x1E, 0x0A, 0x0F, 0x33, 0x0C, 0x78, 0x01,
     0x00, 0x24, 0x20, 0x44, 0x06, 0xF8, 0x2A, 0x00, 0x00, 0x42, 0x6C, 0xFF, 0x2C, 0x84, 0x10,
     0x06, 0x40, 0x1F, 0x00, 0x00, 0x84, 0x20, 0x06, 0xF9, 0x10, 0x00, 0x00, 0xCE, 0x16});

constexpr int kEntries = 100000;

// Ten entries a round: five answered reads, three reads of empty
// addresses, a selection and a write, both answered by E5h.
const std::string &bigLog() {
  static const std::string text = [] {
    const mbus::DateTime when{2026, 12, 25, 12, 0, 0};
    const mbus::Telegram none, e5 = ofBytes({0xE5});
    const mbus::Telegram read = ofBytes({0x10, 0x7B, 0x01, 0x7C, 0x16});
    const mbus::Telegram empty = ofBytes({0x10, 0x7B, 0x20, 0x9B, 0x16});
    const mbus::Telegram select = ofBytes({0x68, 0x0B, 0x0B, 0x68, 0x53, 0xFD, 0x52, 0x78, 0x56,
                                           0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xA6, 0x16});
    const mbus::Telegram write = ofBytes(
        {0x68, 0x09, 0x09, 0x68, 0x73, 0x01, 0x51, 0x04, 0x06, 0xA0, 0x86, 0x01, 0x00, 0xF5, 0x16});
    std::string s;
    for (int i = 0; i < kEntries; i += 10) {
      for (int k = 0; k < 5; ++k)
        s += mbus::formatLogEntry(read, kAnswer, when);
      for (int k = 0; k < 3; ++k)
        s += mbus::formatLogEntry(empty, none, when);
      s += mbus::formatLogEntry(select, e5, when);
      s += mbus::formatLogEntry(write, e5, when);
    }
    return s;
  }();
  return text;
}

void perTenThousand(benchmark::State &state) {
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["entries"] = kEntries;
  state.counters["MB"] = static_cast<double>(bigLog().size()) / 1e6;
}

void BM_ReadLog(benchmark::State &state) {
  const std::string &text = bigLog();
  for (auto _ : state) {
    const mbus::TelegramLog log = mbus::readTelegramLog(text);
    benchmark::DoNotOptimize(log.entries.data());
  }
  perTenThousand(state);
}

void view(benchmark::State &state, mbus::ViewFormat format) {
  const std::string &text = bigLog();
  const mbus::Config config;
  mbus::LogViewOptions options;
  options.format = format;
  size_t written = 0;
  for (auto _ : state) {
    const mbus::TelegramLog log = mbus::readTelegramLog(text);
    mbus::writeLogView(log, options, config, [&](std::string_view s) { written += s.size(); });
  }
  perTenThousand(state);
  state.counters["out_MB"] =
      static_cast<double>(written) / 1e6 / static_cast<double>(state.iterations());
}

void BM_DecodeLogText(benchmark::State &state) { view(state, mbus::ViewFormat::text); }
void BM_DecodeLogJson(benchmark::State &state) { view(state, mbus::ViewFormat::json); }

BENCHMARK(BM_ReadLog)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DecodeLogText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeLogJson)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

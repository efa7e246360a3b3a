// Fuzz target for the answer check and the whole decoded readout: header
// texts, fixed counters and the record walk with every record's texts and
// log lines. Each input is decoded twice: as the raw bytes of an answer, and
// wrapped into a long frame with correct length fields and checksum, so that
// the path through the check (as mbus-decode and the screens take it) reaches
// every record rule too. Every meter has a key, so that encrypted records
// (security mode 5) are decrypted and walked as well.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/config.h"
#include "common/cp437.h"
#include "common/meter_keys.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "decode/header_fields.h"
#include "decode/readout.h"
#include "decode/record_parser.h"
#include "link/frames.h"

namespace {

// Keeps the cursor column, as a screen would, and throws the text away.
class NullOutput : public mbus::TextOutput {
public:
  void write(std::string_view text) override {
    col_ += static_cast<int>(text.size());
    bytes_ += text.size();
  }
  void lineEnd() override { col_ = 1; }
  int column() const override { return col_; }
  void gotoColumn(int column) override { col_ = column; }
  void setTextColor(uint8_t) override {}
  int width() const override { return 0; }

private:
  int col_ = 1;
  size_t bytes_ = 0;
};

class LogHooks : public mbus::ReadoutHooks {
public:
  void afterRecord(int counter, const mbus::DataRecord &record, mbus::TextOutput &) override {
    for (const auto &line : mbus::recordLogLines(counter, record))
      if (line.size() > 600)
        __builtin_trap();
    if (record.valueText.size() > mbus::kMaxText || record.unitText.size() > mbus::kMaxText ||
        record.quantityText.size() > mbus::kMaxText)
      __builtin_trap();
  }
};

// The key of the OMS example telegram, for every meter.
class EveryMeter : public mbus::MeterKeyStore {
public:
  std::optional<mbus::MeterKey> keyFor(std::string_view) const override {
    return mbus::MeterKey{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}};
  }
};

const mbus::Config &fuzzConfig() {
  static const mbus::Config config = [] {
    mbus::Config c;
    c.meterKeys = std::make_shared<EveryMeter>();
    return c;
  }();
  return config;
}

void decodeAll(const mbus::Telegram &rx) {
  const mbus::Config &config = fuzzConfig();
  NullOutput out;
  for (const auto &line : mbus::headerLogLines(rx))
    (void)mbus::cp437ToUtf8(line);
  (void)mbus::fixedCounterLogLines(rx);
  mbus::writeStateText(out, rx);
  LogHooks hooks;
  mbus::writeReadout(out, rx, config, hooks);

  // The walk ends, and every call that does not end it moves forward.
  mbus::RecordWalk walk;
  mbus::DataRecord record;
  for (int calls = 1;; ++calls) {
    const int before = walk.position;
    mbus::decodeNextRecord(rx, config, walk, record);
    if (walk.endOfData)
      break;
    if (walk.position < before + 2 || calls > 130)
      __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > static_cast<size_t>(mbus::Telegram::kCapacity))
    size = mbus::Telegram::kCapacity;
  mbus::Telegram raw;
  for (size_t i = 0; i < size; ++i)
    raw.append(data[i]);
  uint8_t frameErrors = 0;
  (void)mbus::checkAnswer(raw, false, frameErrors);
  decodeAll(raw);

  if (size == 0)
    return 0;
  // Wrapped: the first byte picks the CI-field (mostly the variable data
  // structure), the rest are the user data.
  static constexpr uint8_t kCi[8] = {0x72, 0x72, 0x72, 0x76, 0x76, 0x73, 0x77, 0x00};
  uint8_t ci = kCi[data[0] & 7];
  if (ci == 0)
    ci = data[0];
  mbus::Telegram wrapped;
  const size_t n = size - 1 > 252 ? 252 : size - 1;
  for (size_t i = 0; i < n; ++i)
    wrapped.put(static_cast<int>(8 + i), data[1 + i]);
  mbus::buildLongFrame(wrapped, 0x08, 0x05, ci, static_cast<uint8_t>(n));
  frameErrors = 0;
  if (mbus::checkAnswer(wrapped, false, frameErrors) != mbus::AnswerKind::RSP_UD || frameErrors)
    __builtin_trap();
  decodeAll(wrapped);
  return 0;
}

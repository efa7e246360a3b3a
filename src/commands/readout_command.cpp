#include "commands/readout_command.h"

#include <string>

#include "app/layout.h"
#include "common/hex.h"
#include "decode/readout.h"
#include "link/buffer_display.h"
#include "link/telegram_log.h"

namespace mbus {

namespace {

// Paging, the decoded log lines and the forwarding of a digital input, around
// the record lines the decoder writes.
class ReadoutHooks : public RecordWalkHooks {
public:
  ReadoutHooks(Session &s, const Telegram &answer, ReadoutMode mode)
      : s_(s), answer_(answer), mode_(mode) {}

  void beforeRecord(int counter, TextOutput &out) override {
    // The counter is a byte: the pause comes before every record whose
    // number is a multiple of 11.
    if (mode_ == ReadoutMode::script || static_cast<uint8_t>(counter) % 11 != 0)
      return;
    out.write("Any Key: More");
    (void)waitKey(s_.ui);
    s_.console.deleteLine();
    out.lineEnd();
  }

  void afterRecord(int counter, const DataRecord &record, TextOutput &out) override {
    if (s_.config.Lay7Prot) {
      const auto lines = recordLogLines(static_cast<uint8_t>(counter), record);
      appendLinesToLog(s_.config, {lines[0], lines[1]});
    }
    if (mode_ == ReadoutMode::screen && record.quantityText == "digital input")
      forward(record, out);
  }

  void afterManufacturerData(const std::string &line) override {
    if (s_.config.Lay7Prot)
      appendLinesToLog(s_.config, {line});
  }

private:
  // A digital input becomes a digital output record (DIF 01h: 8-bit integer,
  // VIF FDh with VIFE 1Ah) for the slave that Dig names for the answering
  // address.
  void forward(const DataRecord &record, TextOutput &out) {
    Telegram &tx = s_.state.txTelegram;
    tx.put(8, 0x01);
    tx.put(9, 0xFD);
    tx.put(10, 0x1A);
    tx.put(11, static_cast<uint8_t>(parseNumber(record.valueText) & 0xFF));
    const uint8_t from = answer_.at(6);
    if (from < 1 || from > 250)
      return;
    const uint8_t target = s_.config.Dig[from];
    if (target == 0)
      return;
    (void)sendUserData(s_.link, target, 4, 0x53, 0x51);
    out.write("     Sending output to address " + std::to_string(target));
    out.lineEnd();
  }

  Session &s_;
  const Telegram &answer_;
  ReadoutMode mode_;
};

} // namespace

void readoutCommand(Session &s) {
  const uint8_t address = askAddress(s);
  (void)readoutUd2(s, address, s.console, ReadoutMode::screen);
}

AnswerKind readoutUd2(Session &s, uint8_t address, TextOutput &out, ReadoutMode mode) {
  out.write(rightAligned(address, 3) + ":REQ_UD2                      ");

  const AnswerKind kind = requestUd2(s.link, address);
  const bool clean = s.state.frameErrors == 0;
  out.write(answerText(s.state, kind));
  if (kind == AnswerKind::RSP_UD && clean)
    writeStateText(out, s.state.rxTelegram);
  out.lineEnd();
  if (!clean)
    showErrorReport(s.state, out);
  if (kind != AnswerKind::RSP_UD || !clean)
    return kind;

  // The walk reads its own copy: forwarding a digital input sends an SND_UD,
  // whose answer replaces rxTelegram while records are still to come.
  const Telegram answer = s.state.rxTelegram;
  const bool log = s.config.Lay7Prot;
  if (log) {
    const auto header = headerLogLines(answer);
    appendLinesToLog(s.config, {header[0], header[1], header[2], header[3], header[4], header[5]});
  }
  writeIdentificationLine(out, answer);
  writeMediumLine(out, answer);

  if (isFixedStructure(answer)) {
    writeFixedCounterLines(out, answer);
    if (log) {
      const auto counters = fixedCounterLogLines(answer);
      appendLinesToLog(s.config, {counters[0], counters[1]});
    }
  } else if (isVariableStructure(answer)) {
    ReadoutHooks hooks(s, answer, mode);
    (void)writeRecords(out, answer, s.config, hooks);
  }
  if (log)
    appendLinesToLog(s.config, {"", ""});
  return kind;
}

} // namespace mbus

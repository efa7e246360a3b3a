#include "commands/readout_command.h"

#include <string>

#include "app/layout.h"
#include "common/hex.h"
#include "decode/readout.h"
#include "link/buffer_display.h"
#include "link/telegram_log.h"
#include "netmgmt/slave_readout.h"

namespace mbus {

namespace {

// Paging, the decoded log lines and the forwarding of a digital input, around
// the readout that the decoder writes.
class ReadoutUd2Hooks : public ReadoutHooks {
public:
  ReadoutUd2Hooks(Session &s, const Telegram &answer, ReadoutMode mode)
      : s_(s), answer_(answer), mode_(mode) {}

  void pageBreak(TextOutput &out) override {
    if (mode_ == ReadoutMode::script)
      return;
    out.write("Any Key: More");
    (void)waitKey(s_.ui);
    s_.console.deleteLine();
    out.lineEnd();
  }

  void afterRecord(int, const DataRecord &record, TextOutput &out) override {
    if (mode_ == ReadoutMode::screen && record.quantityText == "digital input")
      forward(record, out);
  }

  bool logsLines() const override { return s_.config.Lay7Prot; }
  void log(std::initializer_list<std::string_view> lines) override {
    appendLinesToLog(s_.config, lines);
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
  writeUd2Request(out, address);
  const AnswerKind kind = requestUd2(s.link, address);
  // The walk reads its own copy: forwarding a digital input sends an SND_UD,
  // whose answer replaces rxTelegram while records are still to come.
  const ReadoutAnswer answer = lastAnswer(s.state, kind);
  ReadoutUd2Hooks hooks(s, answer.rx, mode);
  writeUd2Result(out, answer, s.config, hooks);
  return kind;
}

} // namespace mbus

#include "app/readout_all.h"

#include "app/layout.h"
#include "common/hex.h"
#include "decode/header_fields.h"
#include "decode/readout.h"
#include "decode/record_parser.h"
#include "link/line_timing.h"
#include "netmgmt/selection.h"

namespace mbus {

namespace {

constexpr std::string_view kFixedHeader =
    "PAdr Id.-No  Media            Counter1          Counter2  ";
constexpr std::string_view kVariableHeader =
    "PAdr Id.-No  Media                   Counter1              ";

std::string idHex(const SecondarySlave &e) { return idNumberHex(e.idNumber); }

bool isUserBreak(AnswerKind k) { return k == AnswerKind::UserBreak; }

class Readout {
public:
  explicit Readout(Session &s) : s_(s), c_(s.console) {}

  // One cycle over the whole table; false when Space or a key ends the
  // readout.
  bool cycle() { return fixedPage() && variablePage() && endOfCycle(); }

private:
  bool clean(AnswerKind k) const { return k == AnswerKind::RSP_UD && s_.state.frameErrors == 0; }

  // The kind's text and " Error" (or sep + "Error") after a garbled answer.
  void writeFailure(AnswerKind k, std::string_view sep = " ") {
    c_.write(answerText(s_.state, k));
    if (s_.state.frameErrors != 0) {
      c_.write(sep);
      c_.write("Error");
    }
    c_.lineEnd();
  }

  void header(std::string_view text) {
    c_.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
    c_.gotoXY(1, 1);
    c_.setTextColor(4);
    c_.write(text);
    c_.setTextColor(0);
    c_.window(kOutLeft, kOutTop + 1, kOutRight, kOutBottom);
    c_.clearWindow();
  }

  // Counter 1 and counter 2 of the fixed data structure from column 23, in
  // one line of the window: the value texts without their leading blanks,
  // right-aligned in 10 columns as the first record's value of a
  // variable-structure slave is; where that is still too long, the blanks
  // after unit 1 shrink to one and the end is cut at the window's edge.
  void writeCounters(const Telegram &rx) {
    std::string v1, u1, v2, u2;
    fixedCounterText(rx, 1, v1, u1);
    fixedCounterText(rx, 2, v2, u2);
    const std::string first = rightAligned(trimLeft(v1), 10) + " " + u1;
    const std::string second = rightAligned(trimLeft(v2), 10) + " " + u2;
    constexpr int kColumn = 23;
    const size_t room = static_cast<size_t>(c_.width() - kColumn + 1);
    const size_t pad = u1.size() < 6 ? 6 - u1.size() : 1;
    std::string line = first + std::string(pad, ' ') + second;
    if (line.size() > room)
      line = first + " " + second;
    if (line.size() > room)
      line.resize(room);
    c_.gotoColumn(kColumn);
    c_.write(line);
  }

  // The first record's value from column 38, or 10 blanks after the medium
  // when there is none.
  void writeFirstRecord(const Telegram &rx) {
    RecordWalk walk;
    DataRecord record;
    decodeNextRecord(rx, s_.config, walk, record);
    writeOverrunLine(c_, walk);
    if (!walk.endOfData)
      c_.gotoColumn(38);
    c_.write(rightAligned(walk.endOfData ? std::string_view() : record.valueText.view(), 10));
    if (!walk.endOfData)
      c_.write(record.unitText);
  }

  // Everything of a variable-structure answer after its answer text.
  void writeFullListing(const Telegram &rx) {
    writeStateText(c_, rx);
    c_.lineEnd();
    ReadoutHooks none;
    writeReadout(c_, rx, s_.config, none, ReadoutStyle::listing);
  }

  // A slave of a primary list: read at its rate, its address written, and
  // for a clean answer its identification number.
  enum class Read { Break, Failed, Clean };
  Read readPrimary(const PrimarySlave &e) {
    s_.line.switchMasterBaud(e.baudRate);
    const AnswerKind k = requestUd2(s_.link, e.address);
    if (isUserBreak(k))
      return Read::Break;
    c_.write(rightAligned(e.address, 3) + " ");
    if (!clean(k)) {
      writeFailure(k);
      return Read::Failed;
    }
    c_.write(idNumberText(s_.state.rxTelegram) + " ");
    return Read::Clean;
  }

  bool fixedPage() {
    header(kFixedHeader);
    const SlaveTable &t = s_.slaves;
    if (!t.primaryFixed.empty())
      statusBox(s_.ui, 3, 4, "  Fixed Data ", "   Primary   ", true);
    for (const PrimarySlave &e : t.primaryFixed) {
      const Read read = readPrimary(e);
      if (read == Read::Break)
        return false;
      if (read == Read::Failed)
        continue;
      const Telegram &rx = s_.state.rxTelegram;
      c_.write(mediumText(rx));
      writeCounters(rx);
      c_.lineEnd();
    }
    if (!t.secondaryFixed.empty())
      statusBox(s_.ui, 3, 4, "  Fixed Data ", "  Secondary  ", true);
    for (const SecondarySlave &e : t.secondaryFixed) {
      s_.line.switchMasterBaud(e.baudRate);
      if (!selectEntry(e))
        return false;
      const AnswerKind k = requestUd2(s_.link, kSelectedAddress);
      if (isUserBreak(k))
        return false;
      c_.write("    ");
      if (!clean(k)) {
        c_.write(idHex(e) + " ");
        writeFailure(k);
      } else {
        // The number by which it was selected: a fixed-structure slave sending
        // most significant byte first may show the other order in its header.
        const Telegram &rx = s_.state.rxTelegram;
        c_.write(idHex(e));
        c_.gotoColumn(1);
        c_.write(rightAligned(rx.at(6), 3) + " ");
        c_.gotoColumn(14);
        c_.write(mediumText(rx));
        writeCounters(rx);
        c_.lineEnd();
      }
      if (e.selectMode == SelectMode::IdOnly) {
        // CI 55h selects by identification number alone; the selection is
        // cancelled so that the next slave's REQ_UD2 to 253 is its own.
        AnswerKind nke;
        {
          TriesInForce once(s_.link, 1);
          nke = sendNke(s_.link, kSelectedAddress);
        }
        if (isUserBreak(nke))
          return false;
        for (int i = 0; i < 10; ++i)
          s_.line.waitTicks(kTicks10ms);
      }
    }
    return true;
  }

  bool selectEntry(const SecondarySlave &e) {
    // By the identification number alone: the other fields are wildcards.
    SecondaryAddress a;
    a.idNumber = e.idNumber;
    a.manufacturer = {0xFF, 0xFF};
    a.version = 0xFF;
    a.medium = 0xFF;
    a.selectMode = e.selectMode;
    return !isUserBreak(sendSelect(s_.link, a));
  }

  bool variablePage() {
    header(kVariableHeader);
    const SlaveTable &t = s_.slaves;
    if (!t.primaryVariable.empty()) {
      statusBox(s_.ui, 3, 4, "Variable Data", "   Primary   ", true);
      for (const PrimarySlave &e : t.primaryVariable) {
        if (!e.singleRecord)
          continue;
        const Read read = readPrimary(e);
        if (read == Read::Break)
          return false;
        if (read == Read::Failed)
          continue;
        const Telegram &rx = s_.state.rxTelegram;
        if (isVariableStructure(rx)) {
          c_.write(mediumText(rx));
          writeFirstRecord(rx);
        }
        c_.lineEnd();
      }
      c_.lineEnd();
      statusBox(s_.ui, 3, 4, "Variable Data", "   Primary   ", true);
      for (const PrimarySlave &e : t.primaryVariable) {
        if (e.singleRecord)
          continue;
        s_.line.switchMasterBaud(e.baudRate);
        c_.lineEnd();
        const AnswerKind k = requestUd2(s_.link, e.address);
        if (isUserBreak(k))
          return false;
        c_.write(rightAligned(e.address, 3));
        if (!clean(k)) {
          c_.write(" ");
          writeFailure(k);
        } else {
          c_.write(" " + answerText(s_.state, k));
          writeFullListing(s_.state.rxTelegram);
        }
        c_.lineEnd();
      }
    }
    if (!t.secondaryVariable.empty()) {
      statusBox(s_.ui, 3, 4, "Variable Data", "  Secondary  ", true);
      for (const SecondarySlave &e : t.secondaryVariable) {
        if (!e.singleRecord)
          continue;
        s_.line.switchMasterBaud(e.baudRate);
        if (isUserBreak(sendNke(s_.link, kSelectedAddress)) || !selectEntry(e))
          return false;
        const AnswerKind k = requestUd2(s_.link, kSelectedAddress);
        if (isUserBreak(k))
          return false;
        c_.gotoColumn(5);
        if (!clean(k)) {
          c_.write(idHex(e) + " ");
          writeFailure(k);
          continue;
        }
        const Telegram &rx = s_.state.rxTelegram;
        c_.write(idNumberText(rx));
        if (isVariableStructure(rx)) {
          c_.gotoColumn(1);
          c_.write(rightAligned(rx.at(6), 3) + " ");
          c_.gotoColumn(14);
          c_.write(mediumText(rx));
          writeFirstRecord(rx);
        }
        c_.lineEnd();
      }
      statusBox(s_.ui, 3, 4, "Variable Data", "  Secondary  ", true);
      for (const SecondarySlave &e : t.secondaryVariable) {
        if (e.singleRecord)
          continue;
        s_.line.switchMasterBaud(e.baudRate);
        if (!selectEntry(e))
          return false;
        const AnswerKind k = requestUd2(s_.link, kSelectedAddress);
        if (isUserBreak(k))
          return false;
        if (!clean(k)) {
          c_.write(idHex(e) + " ");
          writeFailure(k, "");
        } else {
          c_.write("253 " + answerText(s_.state, k));
          writeFullListing(s_.state.rxTelegram);
        }
        c_.lineEnd();
        c_.lineEnd();
      }
    }
    return true;
  }

  // The whole output window again, the cursor where it stood, and a second
  // for the user to read; a key waiting then ends the readout (and is left
  // for the menu).
  bool endOfCycle() {
    const int x = c_.whereX();
    const int y = c_.windowTop() + c_.whereY() - 1;
    enterOutputWindow(c_, {x, y - kOutTop + 1});
    for (int i = 0; i < 100 && !s_.ui.keys.keyPressed(); ++i)
      s_.line.waitTicks(kTicks10ms);
    return !s_.ui.keys.keyPressed();
  }

  Session &s_;
  Console &c_;
};

} // namespace

void readoutAll(Session &s) {
  Console &c = s.console;
  c.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  c.clearWindow();
  if (s.slaves.empty()) {
    c.write("No slaves known! Choose first Slave Search.");
    c.lineEnd();
    return;
  }
  statusBox(s.ui, 3, 9, "<Space>: Break", "", false);
  s.state.triesInForce = s.config.Tries;
  const uint16_t former = s.config.Baudrate;

  Readout readout(s);
  while (readout.cycle()) {
  }

  c.lineEnd();
  c.lineEnd();
  clearMenuRows(s.ui, 15, 25);
  // The whole output window again (a User Break leaves the one below the
  // page header current), the cursor where it stands on the screen.
  const int x = c.whereX();
  const int y = c.windowTop() + c.whereY() - 1;
  enterOutputWindow(c, {x, y - kOutTop + 1});
  s.line.setBaudRate(former);
}

} // namespace mbus

#include "app/var_write.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/field_dialog.h"
#include "app/layout.h"
#include "common/files.h"
#include "common/hex.h"
#include "link/buffer_display.h"
#include "netmgmt/var_file.h"
#include "ui/input_field.h"

namespace mbus {

namespace {

// Every slave answers address 254 (kConnectedAddress): these dialogs talk to
// the one connected.
constexpr uint8_t kSndUd = 0x53;
constexpr int kFieldAreaTop = kOutTop + 1; // below the title line
// The answer's address field, where the address record (PADR) reads.
constexpr int kAddressFieldPosition = 6;

// An answer with CI-field 72h or 73h sends its values least significant byte
// first; the write goes back with CI-field 51h then, else with 55h.
bool leastFirst(const Telegram &rx) { return rx.at(7) == 0x72 || rx.at(7) == 0x73; }
uint8_t writeCi(bool lsb) { return lsb ? 0x51 : 0x55; }
std::string sentLine(uint8_t ci) { return "254:SND_UD (CI=" + byteToHex(ci) + "h)     "; }

// The confirmation after a write: the line, the buffers, and a REQ_UD2 so the
// slave's next answer is the changed one (not shown).
void confirmWrite(Session &s, uint8_t ci, AnswerKind kind) {
  Console &c = s.console;
  c.write(sentLine(ci) + answerText(s.state, kind));
  c.lineEnd();
  c.lineEnd();
  showBuffers(s.state, c);
  c.lineEnd();
  requestUd2(s.link, kConnectedAddress);
}

// The variable file and the title of each kind, in the order of VarKind.
struct KindRow {
  const char *file; // nullptr: the file named by VarDateiStruct
  const char *title;
};
constexpr KindRow kKinds[] = {{nullptr, "Filename: "},
                              {"SecAdr.Var", "Secondary adress:"},
                              {"DateTime.Var", "Date and time:"},
                              {"Date.Var", "Date: "},
                              {"MKIIDate.Var", "MKII Date:"}};

const KindRow &rowOf(VarKind kind) { return kKinds[static_cast<size_t>(kind)]; }

std::string fileOfKind(const Session &s, VarKind kind) {
  const char *file = rowOf(kind).file;
  return file ? std::string(file) : s.config.VarDateiStruct;
}

// The structured image names its file in the title.
std::string titleOfKind(VarKind kind, const std::string &name) {
  const std::string title = rowOf(kind).title;
  return kind == VarKind::Structured ? title + name : title;
}

// The PC's clock as the date writes use it.
enum ClockValue { Day, Month, Year, Hour, Minute };
struct ClockValues {
  std::array<uint16_t, 5> v{};
  uint8_t low(ClockValue which) const { return static_cast<uint8_t>(v[which] & 0xFF); }
};

// Which clock value field n shows: date and time put the date in the left
// column and the time in the right one. Further fields have none.
std::optional<ClockValue> clockOfField(VarKind kind, int n) {
  static constexpr ClockValue kDateTime[] = {Day, Hour, Month, Minute, Year};
  static constexpr ClockValue kDate[] = {Day, Month, Year};
  if (kind == VarKind::DateTime && n >= 1 && n <= 5)
    return kDateTime[n - 1];
  if ((kind == VarKind::Date || kind == VarKind::MkiiDate) && n >= 1 && n <= 3)
    return kDate[n - 1];
  return std::nullopt;
}

class VarDialog {
public:
  VarDialog(Session &s, VarKind kind, std::vector<VarField> fields, int dataLength)
      : s_(s), kind_(kind), fields_(std::move(fields)), dataLength_(dataLength),
        lsb_(leastFirst(s.state.rxTelegram)), shown_(fields_.size()) {
    const DateTime t = s.clock.localDateTime();
    clock_.v = {static_cast<uint16_t>(t.day), static_cast<uint16_t>(t.month),
                static_cast<uint16_t>(t.year % 100), static_cast<uint16_t>(t.hour),
                static_cast<uint16_t>(t.minute)};
  }

  void run() {
    Console &c = s_.console;
    for (size_t i = 0; i < fields_.size(); ++i)
      showField(i, true);
    c.lineEnd();
    showFieldDialogBoxes(s_.ui, fields_.size());
    useFieldArea();
    runFieldKeys(
        s_, fields_.size(), [this](size_t n) { edit(n); }, [this] { return send(); });
  }

private:
  static char letter(size_t i) { return static_cast<char>('A' + i); }
  void useFieldArea() { s_.console.window(kOutLeft, kFieldAreaTop, kOutRight, kOutBottom); }
  std::optional<ClockValue> clockOf(size_t i) const {
    return fields_[i].decimal ? clockOfField(kind_, static_cast<int>(i) + 1) : std::nullopt;
  }

  // What a decimal field may hold: a clock value what the clock can show,
  // the address record a slave's primary address, any other field what
  // fits its bytes.
  NumberRange rangeOf(size_t i) const {
    const VarField &f = fields_[i];
    if (auto cv = clockOf(i)) {
      static constexpr NumberRange kClock[] = {{1, 31}, {1, 12}, {0, 99}, {0, 23}, {0, 59}};
      const NumberRange r = kClock[*cv];
      return {r.min, std::min(r.max, fieldBytesRange(f.size).max)};
    }
    if (f.answerPosition == kAddressFieldPosition)
      return kPrimaryAddressRange;
    return fieldBytesRange(f.size);
  }

  // The date of the clock values, when it is none (31 June, 29 February of
  // a year that is no leap year): its text for the refusal.
  std::optional<std::string> impossibleDate() const {
    if (kind_ != VarKind::DateTime && kind_ != VarKind::Date && kind_ != VarKind::MkiiDate)
      return std::nullopt;
    const int day = clock_.v[Day], month = clock_.v[Month], year = 2000 + clock_.v[Year];
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (month < 1 || month > 12 || day < 1 || day > (month == 2 && !leap ? 28 : kDays[month - 1]))
      return rightAligned(day, 2, '0') + "." + rightAligned(month, 2, '0') + "." +
             rightAligned(clock_.v[Year], 2, '0');
    return std::nullopt;
  }

  // The field's value as text: its clock value, or its bytes in the answer.
  std::string valueText(size_t i) const {
    const VarField &f = fields_[i];
    const Telegram &rx = s_.state.rxTelegram;
    if (f.size == 0)
      return {};
    if (auto cv = clockOf(i))
      return std::to_string(clock_.v[*cv]);
    if (f.decimal)
      return std::to_string(fieldNumber(rx, f.answerPosition, f.size, lsb_));
    return fieldHex(rx, f.answerPosition, f.size, lsb_);
  }

  void showValue(size_t i, const std::string &text) {
    showFieldValue(s_.console, fields_[i].column, fields_[i].row, shown_[i], text);
  }

  void showField(size_t i, bool first) {
    Console &c = s_.console;
    const VarField &f = fields_[i];
    if (first) {
      c.gotoXY(f.column, f.row);
      c.write(std::string(1, letter(i)) + ": " + f.name);
      c.gotoXY(f.column + 11, f.row);
      c.write(!f.decimal && f.size > 0 ? "= $" : "= ");
      Telegram &tx = s_.state.txTelegram;
      const Telegram &rx = s_.state.rxTelegram;
      for (int k = 0; k < f.size; ++k)
        tx.put(f.telegramPosition + k, rx.at(f.answerPosition + k));
    }
    showValue(i, valueText(i));
  }

  void putBytes(const VarField &f, const std::vector<uint8_t> &mostFirst) {
    putFieldBytes(s_.state.txTelegram, f.telegramPosition, mostFirst, lsb_);
    putFieldBytes(s_.state.rxTelegram, f.answerPosition, mostFirst, lsb_);
  }

  void edit(size_t i) {
    const VarField &f = fields_[i];
    if (f.size == 0)
      return; // a field over no bytes has nothing to change
    const std::string initial = valueText(i);
    showValue(i, initial);
    FieldResult r;
    if (f.decimal) {
      r = editNumberInRange(s_.ui, initial, decimalWidth(f.size), f.column + 14, f.row, rangeOf(i),
                            fieldMessageRow(fields_.size()));
      if (!r.escaped) {
        const uint64_t n = parseDigits(r.text);
        if (auto cv = clockOf(i))
          clock_.v[*cv] = static_cast<uint16_t>(f.size > 1 ? n % 256 : n);
        else
          putBytes(f, numberToBytes(n, f.size));
      }
    } else {
      r = editField(s_.ui, initial, 2 * f.size, f.column + 14, f.row, kHexDigits, EscapeKey::Ends);
      if (!r.escaped)
        putBytes(f, hexToBytes(r.text, f.size));
    }
    // The field shows what it now holds (after Esc: what it held).
    shown_[i] = std::max(shown_[i], r.text.size());
    showValue(i, valueText(i));
  }

  bool send() {
    if (auto date = impossibleDate()) {
      showFieldMessage(s_.console, fieldMessageRow(fields_.size()), "No such date: " + *date);
      s_.ui.beeper.beep();
      return false;
    }
    Telegram &tx = s_.state.txTelegram;
    uint8_t ci = writeCi(lsb_);
    int length = 0;
    // Date-time type F: minute, hour, day with the low year bits, month with
    // the high year bits; date type G is its upper half (EN 13757-3 annex A).
    const uint8_t y = clock_.low(Year);
    const uint8_t dayYear = static_cast<uint8_t>(clock_.low(Day) | (y % 8) * 32);
    const uint8_t monthYear = static_cast<uint8_t>(clock_.low(Month) | (y & 0xF8) * 2);
    auto data = [&](std::initializer_list<uint8_t> bytes) {
      int p = 8;
      for (uint8_t b : bytes)
        tx.put(p++, b);
      length = p - 8;
    };
    switch (kind_) {
    case VarKind::Structured:
      // Access number, status and signature of the image: FFh.
      for (int p = 16; p <= 19; ++p)
        tx.put(p, 0xFF);
      length = dataLength_;
      break;
    case VarKind::SecondaryAddress: {
      std::array<uint8_t, 8> id{};
      for (int k = 0; k < 8; ++k)
        id[static_cast<size_t>(k)] = tx.at(8 + k);
      tx.put(8, 0x07); // DIF 64-bit integer
      tx.put(9, 0x79); // VIF enhanced identification
      for (int k = 0; k < 8; ++k)
        tx.put(10 + k, id[static_cast<size_t>(k)]);
      length = 10;
      break;
    }
    case VarKind::DateTime:
      if (lsb_)
        data({0x04, 0x6D, clock_.low(Minute), clock_.low(Hour), dayYear, monthYear});
      else
        data({0x04, 0x6D, monthYear, dayYear, clock_.low(Hour), clock_.low(Minute)});
      break;
    case VarKind::Date:
      if (lsb_)
        data({0x02, 0x6D, dayYear, monthYear});
      else
        data({0x02, 0x6D, monthYear, dayYear});
      break;
    default:
      // Manufacturer-specific date record; these meters take CI-field 51h
      // whatever their byte order.
      data({0x0F, 0x04, 0x57, 0x02, 0xEC, 0xA6, 0x00, clock_.low(Day), clock_.low(Month)});
      ci = 0x51;
      break;
    }
    const AnswerKind kind =
        sendUserData(s_.link, kConnectedAddress, static_cast<uint8_t>(length), kSndUd, ci);
    s_.console.gotoXY(1, static_cast<int>(fields_.size()) / 2 + 3);
    confirmWrite(s_, ci, kind);
    return true;
  }

  Session &s_;
  VarKind kind_;
  std::vector<VarField> fields_;
  int dataLength_;
  bool lsb_;
  std::vector<size_t> shown_;
  ClockValues clock_;
};

} // namespace

bool readCleanly(Session &s, AnswerKind kind, const std::string &answer) {
  if (kind == AnswerKind::RSP_UD && s.state.frameErrors == 0)
    return true;
  Console &c = s.console;
  c.write("254:REQ_UD2         " + answer);
  c.lineEnd();
  if (s.state.frameErrors != 0)
    showErrorReport(s.state, c);
  return false;
}

void showFieldValue(Console &c, int column, int row, size_t &shownWidth, const std::string &text) {
  c.gotoXY(column + 14, row);
  c.write(std::string(shownWidth, ' '));
  c.gotoXY(column + 14, row);
  c.write(text);
  shownWidth = text.size();
}

bool readSlaveOnce(Session &s, int64_t pauseMicros) {
  s.clock.sleepFor(pauseMicros);
  AnswerKind kind;
  std::string failure;
  {
    TriesInForce once(s.link, 1);
    kind = requestUd2(s.link, kConnectedAddress);
    failure = answerText(s.state, kind);
  }
  return readCleanly(s, kind, failure);
}

void leaveWriteDialog(Session &s) {
  Console &c = s.console;
  const int x = c.windowLeft() + c.whereX() - 1;
  const int y = c.windowTop() + c.whereY() - 1;
  clearMenuRows(s.ui, 18, 25);
  c.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  const int rx = x - kOutLeft + 1;
  const int ry = y - kOutTop + 1;
  if (ry + 2 <= c.windowHeight()) {
    c.gotoXY(rx, ry + 2);
  } else {
    c.gotoXY(rx, ry);
    c.lineEnd();
    c.lineEnd();
  }
}

void writePrimaryAddress(Session &s) {
  Console &c = s.console;
  LinkState &st = s.state;
  enterOutputWindow(c, cursorOf(c));
  c.clearWindow();
  AnswerKind kind = requestUd2(s.link, kConnectedAddress);
  if (!readCleanly(s, kind, answerText(st, kind)))
    return;
  const bool lsb = leastFirst(st.rxTelegram);
  c.write("Primary adress:");
  c.lineEnd();
  const std::string prefix = "A: PAdr =  ";
  const std::string current = std::to_string(st.rxTelegram.at(6));
  c.write(prefix + current);
  statusBox(s.ui, 3, 7, "Enter -> Send", "ESC   -> Quit", false);
  // The status box leaves the window one row lower; the field stays where
  // its number stands.
  c.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  const FieldResult typed = editNumberInRange(s.ui, current, 3, static_cast<int>(prefix.size()) + 1,
                                              2, kPrimaryAddressRange, 3);
  c.lineEnd();
  if (!typed.escaped) {
    Telegram &tx = st.txTelegram;
    tx.put(8, 0x01); // DIF 8-bit integer
    tx.put(9, 0x7A); // VIF bus address
    tx.put(10, static_cast<uint8_t>(parseDigits(typed.text)));
    const uint8_t ci = writeCi(lsb);
    kind = sendUserData(s.link, kConnectedAddress, 3, kSndUd, ci);
    confirmWrite(s, ci, kind);
  }
  leaveWriteDialog(s);
}

void varWrite(Session &s, VarKind kind) {
  Console &c = s.console;
  LinkState &st = s.state;
  enterOutputWindow(c, cursorOf(c));
  c.clearWindow();
  const std::string file = fileOfKind(s, kind);
  c.write("Filename: " + file);
  c.lineEnd();
  c.write("254:SND_UD");

  st.triesInForce = s.config.Tries;
  AnswerKind k = sendControlFrame(s.link, kConnectedAddress, 0x51);
  if (k == AnswerKind::TimeOut)
    k = sendControlFrame(s.link, kConnectedAddress, 0x55);
  if (k == AnswerKind::TimeOut) {
    c.write("          TimeOut");
    c.lineEnd();
    return;
  }
  if (st.frameErrors != 0) {
    c.write("          Error");
    c.lineEnd();
    return;
  }

  if (!readSlaveOnce(s, 100'000))
    return;

  st.txTelegram = st.rxTelegram;
  // The name as configured: a path keeps its directories and its case.
  VarFileResult vf = readVarFile(file, st.rxTelegram, st.txTelegram);
  if (vf.ioResult != 0) {
    c.lineEnd();
    c.write("Fehler bein \x99"
            "ffnen der Datei " +
            file + " !");
    c.lineEnd();
    c.write("(" + systemReason(vf.ioResult) + ")");
    c.lineEnd();
    return;
  }
  if (!vf.error.empty()) {
    c.lineEnd();
    c.write(vf.error);
    c.lineEnd();
    return;
  }

  c.clearWindow();
  c.write(titleOfKind(kind, file));
  c.lineEnd();
  c.window(kOutLeft, kFieldAreaTop, kOutRight, kOutBottom);
  VarDialog dialog(s, kind, std::move(vf.fields), vf.dataLength);
  dialog.run();
  leaveWriteDialog(s);
}

} // namespace mbus

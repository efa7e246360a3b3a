/*
 * Lets the user edit a slave's memory block field by field. The variable file is read first, so a
 * file that is refused ends the command before any frame goes out. Then a control frame asks for
 * the block, readSlaveOnce() fetches the answer into rxTelegram, and RamEditor copies it to
 * txTelegram. From there txTelegram is the one working copy: display, edits and the final SND_UD
 * all use it.
 */
#include "commands/ram_editor.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>

#include "app/field_dialog.h"
#include "app/layout.h"
#include "app/var_write.h"
#include "common/files.h"
#include "common/hex.h"
#include "decode/header_fields.h"
#include "link/buffer_display.h"
#include "netmgmt/var_file.h"
#include "ui/input_field.h"

namespace mbus {

namespace {

// CI-field of the memory block: an SND_UD with it and no data makes the slave
// answer the block to the next REQ_UD2; with data it writes the block.
constexpr uint8_t kMemoryBlock = 0xB2;
// The refusal texts below spell out 8, 26, 252 and 255 as words, so a changed limit needs its text
// changed too.
constexpr int kMaxFieldSize = 8;
// User-data byte 1 stands at telegram position 8; a long frame holds at most
// 252 of them.
constexpr int kFirstData = 8;
constexpr int kLastDataByte = kMaxUserData;

// Byte 0 is out because the file counts from 1: byte 1 is telegram position 8, byte 252 is
// position 259.
bool inUserData(uint32_t byte) { return byte >= 1 && byte <= kLastDataByte; }

} // namespace

// The caller tests ioResult first, then error; the two lists count only when ioResult is 0 and
// error is empty.
UnstructuredFile readUnstructuredFile(const std::string &name) {
  UnstructuredFile result;
  const FileLookup found = lookUpFileForReading(name);
  std::ifstream in;
  if (found.path)
    in.open(*found.path, std::ios::binary);
  if (!found.path || !in) {
    // A failed stream open need not set errno, and an ioResult of 0 would read as success, so EIO
    // stands in.
    result.ioResult = found.path ? (errno != 0 ? errno : EIO) : found.error;
    return result;
  }

  int lineNumber = 0;
  // Clears what was gathered so far, so that a refused file never leaves half a field list behind.
  auto refuse = [&](const std::string &reason) {
    result.error = "Error: file " + name + " line " + std::to_string(lineNumber) + ": " + reason;
    result.fields.clear();
    result.wildcards.clear();
    return result;
  };
  // False means the list is full. A byte named twice is stored twice and counts twice toward the
  // limit.
  auto addWildcard = [&](uint32_t byte) {
    if (static_cast<int>(result.wildcards.size()) >= kMaxWildcards)
      return false;
    result.wildcards.push_back(static_cast<int>(byte) + kFirstData - 1);
    return true;
  };

  bool wild = false;
  VarFileLines lines(in);
  std::string line;
  while (lines.next(line)) {
    lineNumber = lines.number();

    // Lines are fields until one contains the marker, at whatever place in the line; the marker
    // line itself is not read further.
    if (!wild) {
      if (line.find("*WILD") != std::string::npos) {
        wild = true;
        continue;
      }
      if (static_cast<int>(result.fields.size()) >= kMaxRamFields)
        return refuse("more than 26 fields");
      const std::vector<std::string> w = splitWords(line);
      // A word missing at the end of the line reads as empty text instead of indexing past the
      // list.
      auto word = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
      RamField f;
      f.name = w[0];
      const uint32_t position = parseNumber(word(1));
      const uint32_t size = parseNumber(word(2));
      f.decimal = !word(3).empty() && (word(3)[0] == 'D' || word(3)[0] == 'd');
      if (size > kMaxFieldSize)
        return refuse("field " + f.name + " of " + std::to_string(size) + " bytes, at most 8");
      // The position is tested before the sum, so the unsigned sum cannot wrap. Position 250 with
      // size 3 ends at byte 252 and is accepted; size 4 would end at 253 and is refused.
      if (!inUserData(position) || position + size - 1 > kLastDataByte)
        return refuse("field " + f.name + " outside user data bytes 1 to 252");
      f.size = static_cast<int>(size);
      f.telegramPosition = static_cast<int>(position) + kFirstData - 1;
      // Fields fill the rows in pairs, odd ones on the left and even ones on the right: field 1
      // gets column 1 row 1, field 2 column 30 row 1, field 3 column 1 row 2, and field 26 ends in
      // row 13.
      const int k = static_cast<int>(result.fields.size()) + 1;
      f.column = k % 2 == 1 ? 1 : 30;
      f.row = k % 2 == 1 ? k / 2 + 1 : k / 2;
      result.fields.push_back(f);
      continue;
    }

    const std::string entry = upcaseText(removeBlanks(line));
    const size_t to = entry.find("TO");
    if (to != std::string::npos) {
      const uint32_t a = parseNumber(std::string_view(entry).substr(0, to));
      const uint32_t b = parseNumber(std::string_view(entry).substr(to + 2));
      if (b < a)
        return refuse("range " + std::to_string(a) + "TO" + std::to_string(b) +
                      " ends below its start");
      // Both ends are checked before the loop, which bounds it to 252 rounds; an unchecked end at
      // the largest 32-bit value would never stop it.
      if (!inUserData(a) || !inUserData(b))
        return refuse("range outside user data bytes 1 to 252");
      for (uint32_t byte = a; byte <= b; ++byte)
        if (!addWildcard(byte))
          return refuse("more than 255 wildcard bytes");
    } else {
      // Three characters are read, enough for 252; what follows them is ignored.
      const uint32_t byte = parseNumber(std::string_view(entry).substr(0, 3));
      if (!inUserData(byte))
        return refuse("wildcard byte " + entry.substr(0, 3) + " outside user data bytes 1 to 252");
      if (!addWildcard(byte))
        return refuse("more than 255 wildcard bytes");
    }
  }
  return result;
}

namespace {

// Built only once the answer stands in rxTelegram, since the constructor and run() read it. The
// index of a field is also its letter, 0 for A.
class RamEditor {
public:
  RamEditor(Session &s, UnstructuredFile file)
      : s_(s), fields_(std::move(file.fields)), wildcards_(std::move(file.wildcards)),
        shown_(fields_.size()) {
    const Telegram &rx = s.state.rxTelegram;
    // Display and editing each keep their own byte order: display follows msbFirst(), editing
    // follows the CI-field at position 7.
    showLastMost_ = !msbFirst(rx);
    editLastMost_ = rx.at(7) == 0x72 || rx.at(7) == 0x73;
  }

  void run() {
    Console &c = s_.console;
    Telegram &tx = s_.state.txTelegram;
    // Copying the whole answer means that bytes no field covers go back as the slave sent them.
    // The wildcards must be set after the copy, or it would overwrite their FFh.
    tx = s_.state.rxTelegram;
    for (int p : wildcards_)
      tx.put(p, 0xFF);

    c.gotoXY(1, 1);
    c.clearToEndOfLine();
    for (size_t i = 0; i < fields_.size(); ++i) {
      const RamField &f = fields_[i];
      c.gotoXY(f.column, f.row);
      c.write(std::string(1, static_cast<char>('A' + i)) + ": " + f.name);
      // The "= $" fills offsets 11 to 13 from the field's column, so a value starts at offset 14,
      // where edit() opens its input.
      c.gotoXY(f.column + 11, f.row);
      c.write(f.decimal ? "= " : "= $");
      showValue(i, shownText(i));
    }
    c.lineEnd();
    showFieldDialogBoxes(s_.ui, fields_.size());
    // Field rows and columns count from the window's corner, so the window below the file name
    // must be current before edit() moves the cursor.
    c.window(kOutLeft, kOutTop + 1, kOutRight, kOutBottom);
    runFieldKeys(
        s_, fields_.size(), [this](size_t k) { edit(k); }, [this] { return send(); });
  }

private:
  // The data length: the highest user-data byte a wildcard names or a field
  // covers.
  int dataLength() const {
    // A field at byte 5 with 4 bytes has telegramPosition 12, and 12 + 4 - 8 gives 8, its last
    // byte. The file checks keep the result at 252 or less, so it fits the uint8_t in send().
    // Without wildcards and sized fields it is 0.
    int last = 0;
    for (int p : wildcards_)
      last = std::max(last, p - kFirstData + 1);
    for (const RamField &f : fields_)
      if (f.size > 0)
        last = std::max(last, f.telegramPosition + f.size - kFirstData);
    return last;
  }

  std::string valueText(size_t i, bool lastMost) const {
    const RamField &f = fields_[i];
    const Telegram &tx = s_.state.txTelegram;
    if (f.size == 0)
      return {};
    return f.decimal ? std::to_string(fieldNumber(tx, f.telegramPosition, f.size, lastMost))
                     : fieldHex(tx, f.telegramPosition, f.size, lastMost);
  }
  std::string shownText(size_t i) const { return valueText(i, showLastMost_); }

  void showValue(size_t i, const std::string &text) {
    showFieldValue(s_.console, fields_[i].column, fields_[i].row, shown_[i], text);
  }

  void edit(size_t i) {
    const RamField &f = fields_[i];
    if (f.size == 0)
      return;
    // The text is redrawn in the editing order before input starts, and stored in that same order
    // below, so text left unchanged yields the bytes it came from.
    const std::string initial = valueText(i, editLastMost_);
    showValue(i, initial);
    FieldResult r;
    std::vector<uint8_t> bytes;
    if (f.decimal) {
      r = editNumberInRange(s_.ui, initial, decimalWidth(f.size), f.column + 14, f.row,
                            fieldBytesRange(f.size), fieldMessageRow(fields_.size()));
      bytes = numberToBytes(parseDigits(r.text), f.size);
    } else {
      r = editField(s_.ui, initial, 2 * f.size, f.column + 14, f.row, kHexDigits, EscapeKey::Ends);
      bytes = hexToBytes(r.text, f.size);
    }
    shown_[i] = std::max(shown_[i], r.text.size());
    // Escape drops the bytes built above; txTelegram is untouched and the field returns to the
    // display order.
    if (r.escaped) {
      showValue(i, shownText(i)); // unchanged
      return;
    }
    putFieldBytes(s_.state.txTelegram, f.telegramPosition, bytes, editLastMost_);
    // The field keeps showing what was typed.
    showValue(i, f.decimal ? r.text : upcaseText(r.text));
  }

  bool send() {
    Console &c = s_.console;
    const AnswerKind kind = sendUserData(s_.link, kConnectedAddress,
                                         static_cast<uint8_t>(dataLength()), 0x53, kMemoryBlock);
    // Leaves at least one empty row under the fields: 5 fields use 3 rows and the report starts in
    // row 5.
    c.gotoXY(1, static_cast<int>(fields_.size()) / 2 + 3);
    c.write("254:SND_UD (CI=B2h)     " + answerText(s_.state, kind));
    c.lineEnd();
    c.lineEnd();
    showBuffers(s_.state, c);
    c.lineEnd();
    s_.state.triesInForce = s_.config.Tries;
    requestUd2(s_.link, kConnectedAddress);
    return true;
  }

  Session &s_;
  // Must stay declared before shown_: members are initialised in this order, and shown_ takes its
  // size from fields_ after the move.
  std::vector<RamField> fields_;
  std::vector<int> wildcards_;
  std::vector<size_t> shown_;
  bool showLastMost_ = false;
  bool editLastMost_ = false;
};

// An early end: the output window (rows 3 to 25) current again, the cursor
// where it stands.
void backToOutputWindow(Console &c) {
  // Read before the window changes, because the cursor position is relative to the window. With
  // the top at row 4 and the cursor in its row 2, the screen row is 5, which is row 3 of a window
  // that starts at 3.
  const int y = c.windowTop() + c.whereY() - 1;
  const int x = c.whereX();
  c.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  c.gotoXY(x, y - kOutTop + 1);
}

} // namespace

void ramEditorCommand(Session &s) {
  Console &c = s.console;
  LinkState &st = s.state;
  const std::string &name = s.config.VarDateiUnstruct;
  UnstructuredFile file = readUnstructuredFile(name);
  if (file.ioResult != 0 || !file.error.empty()) {
    // The literal is split after \x99 (an O umlaut in code page 437) because the following "ff"
    // would otherwise be taken as more hex digits of the escape.
    c.write(file.ioResult != 0 ? "Fehler bein \x99"
                                 "ffnen der Datei " +
                                     name + " !"
                               : file.error);
    if (file.ioResult != 0) {
      c.lineEnd();
      c.write("(" + systemReason(file.ioResult) + ")");
    }
    c.lineEnd();
    return;
  }

  enterOutputWindow(c, cursorOf(c));
  c.clearWindow();
  c.write("Filename: " + name);
  c.lineEnd();
  // Below the file name from here on.
  c.window(kOutLeft, kOutTop + 1, kOutRight, kOutBottom);
  c.clearWindow();
  st.triesInForce = s.config.Tries;

  c.write("254:SND_UD");
  AnswerKind kind = sendControlFrame(s.link, kConnectedAddress, kMemoryBlock);
  if (kind == AnswerKind::TimeOut || st.frameErrors != 0) {
    c.write(kind == AnswerKind::TimeOut ? "          TimeOut" : "          Error");
    c.lineEnd();
    backToOutputWindow(c);
    return;
  }

  if (!readSlaveOnce(s, 10'000)) {
    backToOutputWindow(c);
    return;
  }

  RamEditor editor(s, std::move(file));
  editor.run();
  leaveWriteDialog(s);
}

} // namespace mbus

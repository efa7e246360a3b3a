#include "app/select_command.h"

#include <string>

#include "app/layout.h"
#include "common/hex.h"
#include "link/buffer_display.h"
#include "netmgmt/selection.h"
#include "ui/line_reader.h"
#include "ui/toolkit.h"

namespace mbus {

namespace {

// The prompt area of the selection: menu column, rows 18 to 25.
constexpr int kPromptTop = 18;

// Characters first..first+1 (1-based) of text; a pair beyond its end is
// empty and gives 00h.
uint8_t pairAt(const std::string &text, size_t first) {
  if (first > text.size())
    return 0;
  return typedHexToByte(std::string_view(text).substr(first - 1, 2));
}

std::string hexBytes(const uint8_t *bytes, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += byteToHex(bytes[i]);
  return s;
}

// A hexadecimal field of the pattern, at most digits long (a digit more is
// not taken). A character that is no hexadecimal digit would select another
// slave than the one meant: the field is refused with a line under it, and
// the prompt comes again on its row with the text as typed, to be corrected.
std::string askField(Session &s, const char *prompt, int digits) {
  Console &c = s.console;
  std::string text;
  bool refused = false;
  for (;;) {
    c.write(prompt + text);
    text = readLine(c, s.ui.keys, digits, text);
    bool hex = true;
    for (char ch : text)
      hex = hex && hexDigitValue(ch) >= 0;
    // readLine ended the line: the prompt's row is the one above.
    if (hex) {
      if (refused)
        c.clearToEndOfLine();
      return text;
    }
    refused = true;
    c.clearToEndOfLine();
    c.write("0-9 and A-F only");
    c.gotoXY(1, c.whereY() - 1);
    c.clearToEndOfLine();
    s.ui.beeper.beep();
  }
}

bool isYes(uint16_t key) {
  const char ch = static_cast<char>(key & 0xFF);
  return ch == 'y' || ch == 'Y' || ch == 'j' || ch == 'J';
}

} // namespace

void selectCommand(Session &s) {
  Console &c = s.console;
  SelectState &sel = s.select;
  const int top = c.windowTop() == 4 ? 4 : kOutTop;
  const CursorPos outPos = cursorOf(c);

  // What an empty answer keeps: the pattern in force, 20 characters that fill
  // the area's width.
  c.window(1, kPromptTop, 20, 25);
  c.lineEnd();
  c.write("<CR>:");
  c.lineEnd();
  SecondaryAddress &p = sel.pattern;
  c.write(" " + idNumberHex(p.idNumber) + "," + hexBytes(p.manufacturer.data(), 2) + "," +
          byteToHex(p.version) + "," + byteToHex(p.medium));
  const std::string id = askField(s, " ID-No.  : ", 8);
  const std::string man = askField(s, " Producer:h ", 4);
  const std::string ver = askField(s, " Version :h ", 2);
  const std::string med = askField(s, " Media   :h ", 2);
  c.write(" Enhancement? (y/N)");
  const bool enhanced = isYes(waitKey(s.ui));

  if (enhanced) {
    c.clearWindow();
    c.write("<CR>:");
    c.lineEnd();
    c.write(" " + hexBytes(sel.fabNumber.data(), 4));
    c.lineEnd();
    const std::string fab = askField(s, " Fab.-No.: ", 8);
    if (!fab.empty())
      for (size_t i = 0; i < 4; ++i)
        sel.fabNumber[i] = pairAt(fab, 2 * i + 1);
  }
  c.clearWindow();

  if (!id.empty())
    for (size_t i = 0; i < 4; ++i)
      p.idNumber[i] = pairAt(id, 2 * i + 1);
  if (!man.empty())
    p.manufacturer = {pairAt(man, 1), pairAt(man, 3)};
  if (!ver.empty())
    p.version = typedHexToByte(ver);
  if (!med.empty())
    p.medium = typedHexToByte(med);

  enterOutputWindow(c, outPos, top);

  const auto &f = sel.fabNumber;
  SecondaryAddress wanted = p;
  if (enhanced)
    wanted.fabrication = f;
  bool sent = false;
  const AnswerKind k = selectByPattern(s.link, s.config, wanted, sent);

  c.write("253:Select " + idNumberHex(p.idNumber) + "," + hexBytes(p.manufacturer.data(), 2) +
          "h," + byteToHex(p.version) + "h," + byteToHex(p.medium) + "h   ");
  if (enhanced) {
    c.lineEnd();
    c.write("Fab.-No:   " + hexBytes(f.data(), 4) + "h                ");
  }
  c.write(answerText(s.state, k));
  c.lineEnd();
  c.lineEnd();

  saveCursor(s.ui);
  // With no variant enabled nothing went out: the flags belong to an earlier
  // exchange.
  if (sent && s.state.frameErrors != 0)
    showErrorReport(s.state, c);
}

} // namespace mbus

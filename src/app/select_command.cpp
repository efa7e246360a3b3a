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

std::string askField(Session &s, const char *prompt) {
  s.console.write(prompt);
  return readLine(s.console, s.ui.keys);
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
  const std::string id = askField(s, " ID-No.  : ");
  const std::string man = askField(s, " Producer:h ");
  const std::string ver = askField(s, " Version :h ");
  const std::string med = askField(s, " Media   :h ");
  c.write(" Enhancement? (y/N)");
  const bool enhanced = isYes(waitKey(s.ui));

  if (enhanced) {
    c.clearWindow();
    c.write("<CR>:");
    c.lineEnd();
    c.write(" " + hexBytes(sel.fabNumber.data(), 4));
    c.lineEnd();
    const std::string fab = askField(s, " Fab.-No.: ");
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

/*
 * Asks for the secondary address of a slave, sends the selection and shows what came back. The
 * typed fields are merged into the pattern and fabrication number of SelectState, so an empty
 * answer reuses the old value and the result is kept for the next call. hexFieldToByte turns the
 * typed text into bytes, and selectByPattern tries the enabled variants. Prompts and result use
 * different windows: the position in the output window is noted before the prompt area opens and
 * restored before the result is written.
 */
#include "netmgmt/select_command.h"

#include <string>

#include "common/hex.h"
#include "link/buffer_display.h"
#include "netmgmt/layout.h"
#include "netmgmt/selection.h"
#include "ui/line_reader.h"
#include "ui/toolkit.h"

namespace mbus {

// "1A3" passes through 01h and 1Ah and ends as A3h. A character that is no digit still shifts, so
// "5h" is 50h.
uint8_t hexFieldToByte(std::string_view text) {
  unsigned result = 0;
  for (char ch : text) {
    unsigned d = 0;
    if (ch >= '0' && ch <= '9')
      d = static_cast<unsigned>(ch - '0');
    else if (ch >= 'A' && ch <= 'F')
      d = static_cast<unsigned>(ch - 'A' + 10);
    else if (ch >= 'a' && ch <= 'f')
      d = static_cast<unsigned>(ch - 'a' + 10);
    result = (result * 16 + d) & 0xFF;
  }
  return static_cast<uint8_t>(result);
}

AnswerKind selectByPattern(Link &link, const Config &cfg, const std::array<uint8_t, 8> &p,
                           const std::array<uint8_t, 4> *fab, bool &sent) {
  // The enabled variants in turn until one of them gets any answer but a
  // time-out.
  AnswerKind k = AnswerKind::TimeOut;
  // SelDylfinE is not looked at for the enhanced selection: with only that variant enabled nothing
  // is sent, sent is false and the result stays TimeOut.
  if (fab) {
    const auto &f = *fab;
    sent = cfg.SelMode1 || cfg.SelMode2;
    if (cfg.SelMode1)
      k = sendEnhancedSelect(link, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], f[0], f[1], f[2],
                             f[3], 0);
    // TimeOut holds here both when the first variant went unanswered and when it is disabled.
    if (cfg.SelMode2 && k == AnswerKind::TimeOut)
      k = sendEnhancedSelect(link, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], f[0], f[1], f[2],
                             f[3], 1);
  } else {
    sent = cfg.SelMode1 || cfg.SelMode2 || cfg.SelDylfinE;
    if (cfg.SelMode1)
      k = sendSelect(link, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 0);
    if (cfg.SelMode2 && k == AnswerKind::TimeOut)
      k = sendSelect(link, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 1);
    if (cfg.SelDylfinE && k == AnswerKind::TimeOut)
      k = sendSelect(link, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], 2);
  }
  return k;
}

namespace {

// The prompt area of the selection: menu column, rows 18 to 25.
constexpr int kPromptTop = 18;

// Characters first..first+1 (1-based) of text; a pair beyond its end is
// empty and gives 00h.
uint8_t pairAt(const std::string &text, size_t first) {
  // Also keeps substr from throwing. An odd count of digits leaves a pair of one: "123" gives 12h,
  // 03h, 00h and 00h over four calls.
  if (first > text.size())
    return 0;
  return hexFieldToByte(std::string_view(text).substr(first - 1, 2));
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
  // The window top and the cursor must be read before c.window below replaces the window they
  // describe.
  const int top = c.windowTop() == 4 ? 4 : kOutTop;
  const CursorPos outPos = cursorOf(c);

  // What an empty answer keeps: the pattern in force, 20 characters that fill
  // the area's width.
  c.window(1, kPromptTop, 20, 25);
  c.lineEnd();
  c.write("<CR>:");
  c.lineEnd();
  c.write(" " + hexBytes(&sel.pattern[0], 4) + "," + hexBytes(&sel.pattern[4], 2) + "," +
          byteToHex(sel.pattern[6]) + "," + byteToHex(sel.pattern[7]));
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
    // A short answer is filled up with 00h, not with wildcards: "1234" becomes 12 34 00 00.
    if (!fab.empty())
      for (size_t i = 0; i < 4; ++i)
        sel.fabNumber[i] = pairAt(fab, 2 * i + 1);
  }
  c.clearWindow();

  if (!id.empty())
    for (size_t i = 0; i < 4; ++i)
      sel.pattern[i] = pairAt(id, 2 * i + 1);
  if (!man.empty()) {
    sel.pattern[4] = pairAt(man, 1);
    sel.pattern[5] = pairAt(man, 3);
  }
  // Version and medium keep the last two digits typed, while pairAt counts from the left: "123" is
  // 23h here.
  if (!ver.empty())
    sel.pattern[6] = hexFieldToByte(ver);
  if (!med.empty())
    sel.pattern[7] = hexFieldToByte(med);

  enterOutputWindow(c, outPos, top);

  const auto &p = sel.pattern;
  const auto &f = sel.fabNumber;
  bool sent = false;
  // The state already holds the new values, so they stay for the next use even if this selection
  // fails.
  const AnswerKind k = selectByPattern(s.link, s.config, p, enhanced ? &f : nullptr, sent);

  c.write("253:Select " + hexBytes(&p[0], 4) + "," + hexBytes(&p[4], 2) + "h," + byteToHex(p[6]) +
          "h," + byteToHex(p[7]) + "h   ");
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

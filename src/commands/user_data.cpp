/*
 * Builds one SND_UD from hexadecimal text, either typed or read from a file. Both commands place
 * the data from position 8 of txTelegram and hand address, CI-field and data length to
 * sendUserData(). The typed text and the file name are kept in s.userData, so the next call offers
 * them again.
 */
#include "commands/user_data.h"

#include <cerrno>
#include <fstream>

#include "app/layout.h"
#include "app/var_write.h"
#include "common/files.h"
#include "common/hex.h"
#include "link/buffer_display.h"
#include "link/test_slave.h"
#include "ui/input_field.h"
#include "ui/line_reader.h"

namespace mbus {

namespace {
constexpr uint8_t kSndUd = 0x53;
} // namespace

void sendTypedCommand(Session &s) {
  Console &c = s.console;
  enterOutputWindow(c, cursorOf(c));
  c.clearWindow();
  statusBox(s.ui, 3, 7, "Enter -> Send", "ESC   -> Quit", false);
  // The box leaves the window one row lower; the input line stays on top.
  enterOutputWindow(c, {1, 1});

  const std::string &last = s.userData.lastTyped;
  c.write("Input Data: $" + last);
  const FieldResult typed = editLongField(s.ui, last, 254, 14, kHexDigits, EscapeKey::Ends);
  std::string text = upcaseText(typed.text);
  c.lineEnd();
  // Address and CI-field at least, in whole bytes.
  if (text.size() < 4)
    text.append(4 - text.size(), '0');
  // A single last digit becomes the high half of its byte: FE51012 goes out as FE 51 01 20. Empty
  // input has become 0000 by now, address 0 with CI-field 00h.
  if (text.size() % 2 != 0)
    text.push_back('0');

  if (!typed.escaped && !text.empty()) {
    s.userData.lastTyped = text;
    Telegram &tx = s.state.txTelegram;
    // The padding guarantees at least two pairs, so the data length pairs - 2 cannot go below 0.
    const int pairs = static_cast<int>(text.size() / 2);
    for (int i = 0; i < pairs; ++i)
      tx.put(6 + i, hexPairToByte(std::string_view(text).substr(static_cast<size_t>(2 * i), 2)));
    const uint8_t address = tx.at(6);
    const uint8_t ci = tx.at(7);
    const AnswerKind kind =
        sendUserData(s.link, address, static_cast<uint8_t>(pairs - 2), kSndUd, ci);
    c.write(std::to_string(address) + ":SND_UD (CI=" + byteToHex(ci) + "h)     " +
            answerText(s.state, kind));
    c.lineEnd();
    c.lineEnd();
    showBuffers(s.state, c);
    c.lineEnd();
    requestUd2(s.link, kConnectedAddress);
  }
  leaveWriteDialog(s);
}

void sendFromFileCommand(Session &s) {
  Console &c = s.console;
  Ui &ui = s.ui;
  UserDataState &ud = s.userData;
  // Names are used as typed or configured: a path keeps its directories and
  // its case (lookUpFileForReading still finds a DOS-cased file).
  if (ud.sndUdFile.empty())
    ud.sndUdFile = s.config.SND_UDFile;

  const CursorPos out = cursorOf(c);
  // The window may stand one row lower after a write dialog; its top is noted before the name
  // prompt replaces the window, so that the same one comes back.
  const int outTop = c.windowTop() == kOutTop + 1 ? kOutTop + 1 : kOutTop;
  c.window(3, 19, 20, 25);
  c.clearWindow();
  c.write("Filename: ");
  c.lineEnd();
  c.write("(" + ud.sndUdFile + ")");
  c.lineEnd();
  const std::string typed = readLine(c, ui.keys);
  if (!typed.empty())
    ud.sndUdFile = typed;
  c.clearWindow();

  enterOutputWindow(c, out, outTop);
  c.clearWindow();
  const std::string &name = ud.sndUdFile;
  c.write("Filename: " + name);
  c.lineEnd();

  const FileLookup found = lookUpFileForReading(name);
  std::ifstream in;
  if (found.path)
    in.open(*found.path, std::ios::binary);
  if (!found.path || !in) {
    const int reason = found.path ? (errno != 0 ? errno : EIO) : found.error;
    c.write("Error: Can't open file " + name + " !");
    c.lineEnd();
    c.write("(" + systemReason(reason) + ")");
    c.lineEnd();
    return;
  }
  const std::vector<uint8_t> bytes = readHexPairs(in);
  const int n = static_cast<int>(bytes.size());
  // This check must precede the reads of bytes[0] to bytes[2], and it keeps n - 3 between 0 and
  // 252, which fits the uint8_t length.
  if (n < kSndUdMinBytes || n > kSndUdMaxBytes) {
    c.write("Error: file " + name + " holds " + std::to_string(n) + " bytes, 3 to 255 allowed");
    c.lineEnd();
    return;
  }

  const uint8_t cField = bytes[0];
  const uint8_t address = bytes[1];
  const uint8_t ci = bytes[2];
  Telegram &tx = s.state.txTelegram;
  // The first data byte, bytes[3], goes to position 8; a file of 255 bytes ends at position 259.
  for (int i = 3; i < n; ++i)
    tx.put(8 + i - 3, bytes[static_cast<size_t>(i)]);
  c.write(rightAligned(address, 3) + ":SND_UD");
  const AnswerKind kind = sendUserData(s.link, address, static_cast<uint8_t>(n - 3), cField, ci);
  // A timeout is tested first, so frameErrors is looked at only when something came back.
  if (kind == AnswerKind::TimeOut) {
    c.write("          TimeOut");
    c.lineEnd();
  } else if (s.state.frameErrors != 0) {
    c.write("          Error");
    c.lineEnd();
  }
}

} // namespace mbus

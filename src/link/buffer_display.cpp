/*
 * Renders a LinkState as text: error bits become a two-column table, telegrams become hexadecimal
 * rows. Both displays go through writeBuffer, which titles a telegram and passes it to
 * writeTelegramBytes. The state is only read, and output goes to the TextOutput in call order.
 */
#include "link/buffer_display.h"

#include <string>
#include <vector>

#include "common/hex.h"
#include "link/frames.h"

namespace mbus {

// Takes one nibble per digit, so 1Ah with 4 digits gives 001A and 123h with 2 digits gives 23.
// digits must not exceed 8, as a shift by 32 or more is undefined.
void writeHex(TextOutput &out, uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (int i = digits - 1; i >= 0; --i)
    s.push_back(kDigits[(value >> (4 * i)) & 0xF]);
  out.write(s);
}

void writeTelegramBytes(const Telegram &t, TextOutput &out) {
  // 20 bytes with their blanks are exactly 59 columns: 19 * 3 + 2.
  const bool windowWraps = out.width() == 59;
  for (int i = 1; i <= t.length; ++i) {
    out.write(byteToHex(t.at(i)));
    if (i % 20 != 0)
      out.write(" ");
    else if (!windowWraps)
      out.lineEnd();
  }
}

namespace {
// "<name>-Buffer (n Byte):" and the telegram's bytes on the rows below.
void writeBuffer(const char *name, const Telegram &t, TextOutput &out) {
  out.write(std::string(name) + "-Buffer (" + std::to_string(t.length) + " Byte):");
  out.lineEnd();
  writeTelegramBytes(t, out);
  out.lineEnd();
}
} // namespace

void showErrorReport(const LinkState &state, TextOutput &out) {
  // Rows start as 24 blanks, the width of a UART text, so a frame error appended to a row without
  // one still lands in the second column.
  std::vector<std::string> lines(6, std::string(24, ' '));
  size_t p = 0;
  for (int bit = 1; bit <= 4; ++bit)
    if (state.lineErrors & (1u << bit))
      lines[p++] = std::string(lineErrorText(bit));
  p = 0;
  for (int bit = 0; bit <= 6; ++bit) {
    if (!(state.frameErrors & (1u << bit)))
      continue;
    // Seven frame error bits can be set but six rows are prepared, so the seventh adds its own.
    if (p >= lines.size())
      lines.emplace_back(24, ' ');
    lines[p++] += std::string(frameErrorText(bit));
  }
  out.lineEnd();
  out.write("    UART-Errors                  Frame-Errors");
  out.lineEnd();
  out.write(" -------------------------------------------------------");
  out.lineEnd();
  for (const auto &line : lines) {
    if (line == std::string(24, ' '))
      continue;
    out.write("    " + line);
    out.lineEnd();
  }
  if (state.answerTooLong) {
    std::string line = "    " + std::string(kAnswerTooLong);
    if (state.bytesDiscarded > 0)
      line += ", " + std::to_string(state.bytesDiscarded) + " byte(s) discarded";
    out.write(line);
    out.lineEnd();
  }
  out.lineEnd();
  writeBuffer("Receive", state.rxTelegram, out);
  out.lineEnd();
}

void showBuffers(const LinkState &state, TextOutput &out) {
  out.lineEnd();
  writeBuffer("Transmit", state.txTelegram, out);
  out.lineEnd();
  writeBuffer("Receive", state.rxTelegram, out);
}

} // namespace mbus

#include "commands/alarm_commands.h"

#include <cmath>
#include <cstdio>

#include "app/layout.h"
#include "decode/values.h"
#include "link/buffer_display.h"
#include "ui/toolkit.h"

namespace mbus {

namespace {

// An answer with CI-field 71h carries the alarm state in its first data byte.
bool isAlarmAnswer(AnswerKind kind, const Telegram &rx) {
  return kind == AnswerKind::RSP_UD && rx.at(7) == 0x71;
}

} // namespace

std::string answerDelayText(int64_t delayMicros, uint32_t baud) {
  const double ms = delayMicros > 0 ? static_cast<double>(delayMicros) / 1000.0 : 0.0;
  const long long bits = std::llround(ms * static_cast<double>(baud) / 1000.0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%6.1f ms = %3lld Bit  ", ms, bits);
  return buf;
}

void alarmRequestCommand(Session &s) {
  Console &out = s.console;
  const uint8_t address = askAddress(s);
  out.write(rightAligned(address, 3) + ":REQ_UD1 ");

  // The test slave answers without the line: its delay is none, not the one
  // an earlier exchange left behind.
  s.state.answerDelayMicros = -1;
  const AnswerKind kind = requestUd1(s.link, address);
  out.write(answerDelayText(s.state.answerDelayMicros, s.config.Baudrate));
  out.write(answerText(s.state, kind) + "  ");
  if (s.state.frameErrors != 0)
    showErrorReport(s.state, out);
  if (kind == AnswerKind::RSP_UD && s.state.frameErrors == 0) {
    if (isAlarmAnswer(kind, s.state.rxTelegram))
      out.write("Alarm: " + byteToBinary(s.state.rxTelegram.at(8)));
    else
      out.write("Time critical data");
  }
  out.lineEnd();
}

void alarmProtocolCommand(Session &s) {
  Console &out = s.console;
  // The poll runs until Space: the menu column says so below the main menu,
  // as the cyclic readout does.
  statusBox(s.ui, 3, 9, "<Space>: Break", "", false);
  out.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  out.clearWindow();
  uint8_t a = 0;
  for (;;) {
    ++a; // modulo 256: with MaxAlarmAdr 255 the address 0 is polled too
    if (a > s.config.MaxAlarmAdr)
      a = 1;
    AnswerKind kind = requestUd1(s.link, a);
    out.write(rightAligned(a, 3));
    if (kind == AnswerKind::TimeOut && s.ui.keys.keyPressed()) {
      // A try that could not reach the line (the device is gone) ends at
      // once, without looking at the keyboard; a Space waiting then still
      // stops the poll. Any other key would have been read and dropped by
      // the next wait for an answer.
      if ((waitKey(s.ui) & 0xFF) == ' ')
        kind = AnswerKind::UserBreak;
    }
    if (kind != AnswerKind::TimeOut) {
      out.write(" " + answerText(s.state, kind));
      if (isAlarmAnswer(kind, s.state.rxTelegram))
        out.write(" Alarm: " + byteToBinary(s.state.rxTelegram.at(8)));
      else
        out.write(std::string(27, ' '));
      out.lineEnd();
    } else {
      // Silent addresses leave no line: the next address overwrites this one.
      out.write("\b\b\b");
    }
    if (kind == AnswerKind::UserBreak)
      break;
  }
  clearMenuRows(s.ui, 23, 25);
}

} // namespace mbus

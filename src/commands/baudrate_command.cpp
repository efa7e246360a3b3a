#include "commands/baudrate_command.h"

#include <string>

#include "app/layout.h"
#include "common/hex.h"
#include "link/line_timing.h"

namespace mbus {

uint32_t baudOfItem(int item) {
  return item >= 1 && item <= 8 ? kStandardRates[static_cast<size_t>(item)] : 0;
}

uint8_t baudChangeCiField(int item) { return static_cast<uint8_t>(0xB7 + item); }

namespace {

// The rate menu sits on rows 16 to 25 of the menu column.
void leaveRateMenu(Session &s) { clearMenuRows(s.ui, 16, 25); }

void masterOnly(Session &s) {
  while (chooseFromMenu(s.ui, s.menus.baudMaster)) {
    const uint32_t rate = baudOfItem(s.menus.baudMaster.current);
    // Rewrites the line settings even when the rate is the one in force.
    s.line.setBaudRate(rate);
    s.console.write("Baudrate Master -> " + std::to_string(rate) + " Bd");
    s.console.lineEnd();
  }
  leaveRateMenu(s);
}

// Tells the slaves at address (255: all, without answer; 254: the one that
// answers) to change their rate, then the master follows. The master changes
// whatever came back: a broadcast never gets an answer.
void masterAndSlaves(Session &s, Menu &rates, uint8_t address) {
  TriesInForce once(s.link, 1);
  while (chooseFromMenu(s.ui, rates)) {
    const int item = rates.current;
    const uint8_t ci = baudChangeCiField(item);
    const AnswerKind kind = sendControlFrame(s.link, address, ci);
    s.console.write(std::to_string(address) + ":SND_UD (CI=$" + byteToHex(ci) + ")              " +
                    answerText(s.state, kind));
    s.console.lineEnd();
    s.line.switchMasterBaud(baudOfItem(item));
  }
  leaveRateMenu(s);
}

} // namespace

void baudrateCommand(Session &s) {
  SavedAreaHandle column;
  saveMenuColumn(s.ui, column);
  while (chooseFromMenu(s.ui, s.menus.baudTarget)) {
    switch (s.menus.baudTarget.current) {
    case 1:
      masterOnly(s);
      break;
    case 2:
      masterAndSlaves(s, s.menus.baudSlaves, kBroadcastAddress);
      break;
    case 3:
      masterAndSlaves(s, s.menus.baudOneSlave, kConnectedAddress);
      break;
    default:
      break;
    }
  }
  restoreMenuColumn(s.ui, column);
  clearMenuRows(s.ui, 12, 25);
}

} // namespace mbus

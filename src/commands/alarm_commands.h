// The two REQ_UD1 entries (class 1 data, EN 13757-2): "REQ_UD1" asks one
// slave and shows the answer delay, the answer class and its alarm state;
// "Alarmprotocol" polls addresses 1 to MaxAlarmAdr round and round, listing
// every address that answers, until Space breaks off a wait.
#pragma once

#include <cstdint>
#include <string>

#include "app/session.h"

namespace mbus {

void alarmRequestCommand(Session &s);
void alarmProtocolCommand(Session &s);

// The delay part of the REQ_UD1 line: the delay in ms right-aligned in 6
// columns with one decimal, " ms = ", the delay in bit times at baud in 3
// columns and " Bit  ". A negative delay (nothing came) shows as 0.
std::string answerDelayText(int64_t delayMicros, uint32_t baud);

} // namespace mbus

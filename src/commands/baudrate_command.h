// The "Baudrate" entry: the menu of the three targets ("Master",
// "Master&Slaves", "Master&1Slave") and their rate lists. The slaves are told
// with the baud-rate-change control frame (EN 13757-3: CI-field B8h for
// 300 Bd up to BFh for 38400 Bd) to 255 (broadcast) or 254, and the master
// follows.
#pragma once

#include <cstdint>

#include "app/session.h"

namespace mbus {

void baudrateCommand(Session &s);

// Rate list item 1..8: the rate 300 * 2^(item - 1) and its CI-field B7h + item.
uint32_t baudOfItem(int item);
uint8_t baudChangeCiField(int item);

} // namespace mbus

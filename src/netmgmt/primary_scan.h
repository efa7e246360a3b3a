// The scan of the primary addresses SearchBegin to SearchEnd with REQ_UD2 at
// one baud rate: every slave that answers is shown on a line of the output
// window and appended to the primary lists of the slave table.
#pragma once

#include <cstdint>

#include "common/config.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "netmgmt/network.h"

namespace mbus {

// Switches the master to rate, resets every slave (SND_NKE broadcast) and asks
// each address once (three times for a garbled answer). Space ends the scan of
// this rate at once. The caller sets triesInForce (1 during a search).
void primaryScan(Network &net, uint16_t rate);

// The part of a variable-structure RSP_UD that the lists keep: true when its
// data hold at most one record (the second record walk step finds the end).
// The walk's messages go to out.
bool holdsSingleRecord(const Telegram &rx, const Config &config, TextOutput &out);

} // namespace mbus

// A bus built from what a master's telegram log (MBUS.LOG) saw: every
// primary address that answered with a whole RSP_UD, its last whole answer
// per telegram of its chain, its rate, its alarm, and the faults the log
// shows, written as a bus file whose comments say where each value came
// from. mbus-sim serves it (--from-log) or writes it (--write-bus).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/telegram_log.h"

namespace mbus::sim {

struct LogBusOptions {
  std::string logName = "MBUS.LOG"; // for the comments
  // The rates of the Slave Searches in the log, in their order (the
  // SearchBaud setting the log was written with): the k-th primary scan of
  // a search ran at the k-th rate. The log itself records no rate.
  std::vector<uint32_t> searchRates = {2400};
  // The rate of a slave that no Slave Search of the log found (the master's
  // Baudrate).
  uint32_t baud = 2400;
};

// The bus file text; nullopt with why set when the log shows no slave that
// answered with a whole RSP_UD.
std::optional<std::string> busFileFromLog(const TelegramLog &log, const LogBusOptions &options,
                                          std::string &why);

// "2400,9600" into rates; false for anything but standard rates.
bool parseRates(const std::string &text, std::vector<uint32_t> &rates);

} // namespace mbus::sim

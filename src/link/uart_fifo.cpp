/*
 * Lowers the receive FIFO trigger of a ttyS port to one byte through its rx_trig_bytes file, and
 * tells which trigger to reckon with where that fails. lowerRxTrigger resolves links in the device
 * path and hands the bare name to lowerRxTriggerOf; the UartFifo returned holds the old value,
 * which restoreRxTrigger writes back.
 */
#include "link/uart_fifo.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace mbus {

namespace {

constexpr int kDefaultTrigger = 8; // the 16550A's from 2400 Bd up

int readTrigger(const std::string &file) {
  std::ifstream in(file);
  int n = 0;
  return in >> n && n >= 1 && n <= 256 ? n : 0;
}

bool writeTrigger(const std::string &file, int n) {
  std::ofstream out(file);
  out << n << '\n';
  // Closing flushes the buffer, so a refused write may show in the stream's state only after it.
  out.close();
  return static_cast<bool>(out);
}

} // namespace

int UartFifo::triggerAt(uint32_t baud) const {
  if (!isUart || lowered)
    return 1;
  if (baud < 2400)
    return 1;
  return trigger > 0 ? trigger : kDefaultTrigger;
}

std::string UartFifo::notice(const std::string &device) const {
  if (!isUart)
    return {};
  if (lowered)
    return device + ": receive FIFO trigger " + std::to_string(trigger) +
           " set to 1 byte for this session";
  if (trigger == 1)
    return {};
  const std::string held =
      trigger > 0 ? std::to_string(trigger) + " bytes" : "not known, taken as 8 bytes from 2400 Bd";
  return device + ": receive FIFO trigger " + held +
         " (rx_trig_bytes not writable): the end of a telegram waits for its bursts";
}

UartFifo lowerRxTriggerOf(const std::string &ttyName, const std::string &sysClassTty) {
  UartFifo f;
  if (ttyName.compare(0, 4, "ttyS") != 0)
    return f;
  f.isUart = true;
  f.ttyName = ttyName;
  f.file = sysClassTty + "/" + ttyName + "/rx_trig_bytes";
  f.trigger = readTrigger(f.file);
  // Reading back confirms that the 1 was taken, while f.trigger keeps the old value for the
  // restore. An unreadable file gave 0 and is not written.
  if (f.trigger > 1 && writeTrigger(f.file, 1) && readTrigger(f.file) == 1)
    f.lowered = true;
  return f;
}

UartFifo lowerRxTrigger(const std::string &devicePath, const std::string &sysClassTty) {
  char resolved[PATH_MAX];
  if (!realpath(devicePath.c_str(), resolved))
    return {};
  const char *base = std::strrchr(resolved, '/');
  return lowerRxTriggerOf(base ? base + 1 : resolved, sysClassTty);
}

void restoreRxTrigger(UartFifo &fifo) {
  if (!fifo.lowered)
    return;
  (void)writeTrigger(fifo.file, fifo.trigger);
  // Cleared so that a second call writes nothing.
  fifo.lowered = false;
}

} // namespace mbus

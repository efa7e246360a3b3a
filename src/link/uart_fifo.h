// The receive FIFO of a PC's built-in UART (a 16550A behind /dev/ttyS*).
// Linux sets its trigger to 8 bytes from 2400 Bd up: a byte reaches the
// program only when 8 are in the FIFO, or after the UART's time-out of about
// 4 character times, so a continuous answer arrives in bursts 8 characters
// apart. Where the port's rx_trig_bytes file can be written, the trigger is
// set to 1 for the session and put back at the end; otherwise the receiver
// allows for the bursts.
#pragma once

#include <cstdint>
#include <string>

namespace mbus {

// Where Linux describes its serial ports; a test passes a directory of its own.
inline constexpr const char *kSysClassTty = "/sys/class/tty";

struct UartFifo {
  bool isUart = false; // a ttyS port: the rest applies
  // The trigger read from rx_trig_bytes; 0: the file could not be read, and
  // the 16550A default holds.
  int trigger = 0;
  bool lowered = false; // set to 1 for the session; trigger is what to restore
  std::string file;     // rx_trig_bytes of the port
  std::string ttyName;  // "ttyS1"

  // The trigger in force at baud: 1 when lowered, else the one read, else
  // 8 from 2400 Bd up; below 2400 Bd Linux sets 1.
  int triggerAt(uint32_t baud) const;
  // One line for the output: what was found and done.
  std::string notice(const std::string &device) const;
};

// Looks at the port behind devicePath (symbolic links resolved) and lowers
// its trigger to 1 where it can.
UartFifo lowerRxTrigger(const std::string &devicePath,
                        const std::string &sysClassTty = kSysClassTty);
// The same for a port known by its name in sysClassTty ("ttyS1").
UartFifo lowerRxTriggerOf(const std::string &ttyName, const std::string &sysClassTty);
// Puts a lowered trigger back.
void restoreRxTrigger(UartFifo &fifo);

// Bytes a receiver must allow for beyond the wire's silence where the UART
// hands bytes over trigger at a time: up to trigger - 1 characters to fill
// the FIFO and the time-out of 4 characters, in character times.
inline int fifoBurstChars(int trigger) { return trigger > 1 ? trigger + 3 : 0; }

} // namespace mbus

// Whether a serial device is a system console of this machine. On many
// virtual machines and boards the first serial port (/dev/ttyS0, the default
// COM1) carries the kernel's console; M-Bus broadcasts sent there would go to
// the console's terminal and a login prompt would talk to the bus.
#pragma once

#include <optional>
#include <string>

namespace mbus {

// The name of the active console (from SYSROOT/class/tty/console/active, the
// kernel's list such as "tty0 ttyS0") that device is, or nothing. device is
// resolved through symbolic links (/dev/serial/by-id/..., a link made by
// mbus-sim) and matched by its name (ttyS0; /dev/console always; tty0 as the
// virtual terminal in front, SYSROOT/class/tty/tty0/active) and, for a
// character device, by its device number against SYSROOT/class/tty/NAME/dev.
std::optional<std::string> activeSystemConsole(const std::string &device,
                                               const std::string &sysRoot = "/sys");

// The message for a device that activeSystemConsole names.
std::string systemConsoleRefusal(const std::string &device, const std::string &console);

} // namespace mbus

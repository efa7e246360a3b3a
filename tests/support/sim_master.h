// The program's own link layer (Linux tty device, serial port, line timing,
// transactions) as the master of a real mbus-sim on its pseudo-terminal, on
// the real clock. A test sets Config first, then starts the bus.
#pragma once

#include <memory>
#include <string>

#include "common/clock.h"
#include "common/config.h"
#include "common/text_output.h"
#include "link/line_timing.h"
#include "link/link_state.h"
#include "link/serial_port.h"
#include "link/transactions.h"
#include "support/fake_keys.h"
#include "support/tmux_session.h"

namespace mbus::testing {

class SimMaster {
public:
  // Makes a scratch directory for the bus, the link and the trace.
  SimMaster();
  ~SimMaster();
  SimMaster(const SimMaster &) = delete;
  SimMaster &operator=(const SimMaster &) = delete;

  // Starts mbus-sim on busFile and opens its port at baud (even parity);
  // false with the reason when either fails.
  bool startBus(const std::string &busFile, uint32_t baud, std::string *why);

  std::string dir;
  std::unique_ptr<SimProcess> sim;
  Config config;
  LinkState state;
  SystemClock clock;
  NoKeys keys;
  StringOutput out;
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<LineTiming> line;
  std::unique_ptr<Link> link;
};

} // namespace mbus::testing

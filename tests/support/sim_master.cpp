/*
 * Builds the link layer on a running mbus-sim from the bottom up: simulator, serial port, line
 * timing, link. Each layer is made from the one before, so a failed step returns early.
 */
#include "support/sim_master.h"

#include <stdlib.h>

#include <filesystem>

#include "link/posix_serial_device.h"

namespace mbus::testing {

SimMaster::SimMaster() {
  char tmpl[] = "/tmp/mbus-sim-master-XXXXXX";
  if (mkdtemp(tmpl))
    dir = tmpl;
}

SimMaster::~SimMaster() {
  // The reverse of the building order; the simulator ends before its directory is removed.
  link.reset();
  line.reset();
  port.reset();
  sim.reset();
  if (!dir.empty())
    std::filesystem::remove_all(dir);
}

bool SimMaster::startBus(const std::string &busFile, uint32_t baud, std::string *why) {
  if (dir.empty()) {
    *why = "no scratch directory";
    return false;
  }
  sim = std::make_unique<SimProcess>(busFile, dir);
  if (!sim->started()) {
    *why = "mbus-sim did not start";
    return false;
  }
  // Must be set before the port opens as number 1.
  config.comDevice[1] = sim->link();
  port = std::make_unique<SerialPort>(posixSerialDevices(config), config);
  if (!port->openPort(1, baud, 'E', 8, 1)) {
    *why = port->lastError();
    return false;
  }
  line = std::make_unique<LineTiming>(config, state, *port, clock, keys, out);
  line->setBaudRate(baud);
  link = std::make_unique<Link>(Link{config, state, *line, clock, out});
  return true;
}

} // namespace mbus::testing

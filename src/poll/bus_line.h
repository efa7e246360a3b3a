// The seam between the poller's scheduling and the bus: one bus's line,
// which its worker opens, reads meters on one after another, and opens
// again after a loss. The real line is the program's link layer on the
// bus's port (link_bus_line.h); the scheduling tests use a fake.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "poll/json_node.h"
#include "poll/meter_list.h"

namespace mbus {

struct MeterRead {
  // The readout object of the slave, as mbus-read --json prints it.
  JsonNode readout;
  // Every answer a clean RSP_UD, no finding in the readout's errors.
  bool clean = false;
  // Not empty when the port went down (a device unplugged, a gateway lost):
  // the device and the reason. The worker opens the line again later.
  std::string portDown;
  // The time the slave took to answer the first request, in microseconds;
  // -1 when it did not answer.
  int64_t answerMicros = -1;
};

class BusLine {
public:
  virtual ~BusLine() = default;
  // Opens the bus's port; false with the device and the reason in why.
  virtual bool open(std::string &why) = 0;
  // Reads one meter of the bus, at the meter's rate where it has one.
  virtual MeterRead read(const MeterEntry &meter) = 0;
  virtual void close() = 0;
};

using BusLineFactory = std::function<std::unique_ptr<BusLine>(const BusEntry &bus)>;

} // namespace mbus

#include "support/sim_bus.h"

#include <gtest/gtest.h>

#include <sstream>

namespace mbus::testing {

sim::BusDescription SimLinePeer::parse(std::string_view busText) {
  sim::BusDescription desc;
  std::istringstream in{std::string(busText)};
  if (auto error = sim::parseBusFile(in, "test.bus", desc)) {
    ADD_FAILURE() << *error;
    return {};
  }
  return desc;
}

sim::BusDescription SimLinePeer::load(const std::string &path) {
  sim::BusDescription desc;
  if (auto error = sim::loadBusFile(path, desc)) {
    ADD_FAILURE() << *error;
    return {};
  }
  return desc;
}

SimLinePeer::SimLinePeer(sim::BusDescription desc)
    : bus_(std::move(desc)),
      delivery_(int64_t{bus_.description().latencyMs} * 1000, bus_.description().fifo) {
  bus_.setTrace([this](const sim::TraceEntry &e) { trace_.push_back(bus_.traceLine(e)); });
}

void SimLinePeer::masterByte(int64_t tMicros, uint8_t value, const LineSettings &settings,
                             LineSink &sink) {
  // Parity is not modelled: the slaves hear any byte at their rate. The
  // bytes reach the master as mbus-sim hands them over (an adapter's bursts,
  // a UART's FIFO), each answer as a whole.
  delivery_.add(bus_.masterByte(tMicros, value, settings.baud), settings.baud);
  for (const auto &b : delivery_.takeAll())
    sink.slaveByte(b.tMicros, b.value);
}

void SimLinePeer::deviceOpened(bool) { bus_.resetLine(); }

} // namespace mbus::testing

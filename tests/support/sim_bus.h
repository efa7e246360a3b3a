// The in-process bus for link, network and screen tests: the slaves of
// mbus-sim (the same slave model) as the far side of the fake serial line on
// the virtual clock.
#pragma once

#include <string>
#include <string_view>

#include "sim/line_delivery.h"
#include "sim/sim_bus.h"
#include "support/line_peer.h"

namespace mbus::testing {

class SimLinePeer : public LinePeer {
public:
  explicit SimLinePeer(sim::BusDescription desc);
  SimLinePeer(const SimLinePeer &) = delete;
  SimLinePeer &operator=(const SimLinePeer &) = delete;
  // A bus written as a bus file; a bad text fails the running test (and
  // gives an empty bus).
  static sim::BusDescription parse(std::string_view busText);
  // A bus file; a file that does not parse fails the running test.
  static sim::BusDescription load(const std::string &path);
#ifdef MBUS_SOURCE_DIR
  // The demo bus of the source tree, the bus `make demo` runs on.
  static sim::BusDescription demoBus() { return load(MBUS_SOURCE_DIR "/examples/demo.bus"); }
#endif

  void masterByte(int64_t tMicros, uint8_t value, const LineSettings &settings,
                  LineSink &sink) override;
  void deviceOpened(bool open) override;

  sim::SimBus &bus() { return bus_; }
  // Every trace line so far (frames heard, answers sent).
  const std::vector<std::string> &trace() const { return trace_; }

private:
  sim::SimBus bus_;
  sim::LineDelivery delivery_;
  std::vector<std::string> trace_;
};

} // namespace mbus::testing

// The real line of a bus: the program's link layer on the bus's port (a
// tty, a tcp:// or an rfc2217:// gateway), with its own settings, telegram
// buffers, frame count bits and serial port, so that each worker drives its
// bus alone and the buses share no state.
#pragma once

#include <memory>

#include "common/clock.h"
#include "common/config.h"
#include "common/keys.h"
#include "common/text_output.h"
#include "link/line_timing.h"
#include "link/link_state.h"
#include "link/serial_port.h"
#include "link/transactions.h"
#include "poll/bus_line.h"

namespace mbus {

class LinkBusLine : public BusLine {
public:
  explicit LinkBusLine(const BusEntry &bus);
  ~LinkBusLine() override;
  bool open(std::string &why) override;
  MeterRead read(const MeterEntry &meter) override;
  void close() override;

private:
  // Nobody at a keyboard: no key ever ends a wait.
  struct NoKeys : KeySource {
    bool keyPressed() override { return false; }
    uint16_t readKey() override { return 0; }
  };
  uint32_t rate_;
  int maxTelegrams_;
  Config config_;
  LinkState state_;
  SystemClock clock_;
  NoKeys keys_;
  StringOutput out_{StringOutput::ControlCodes::show};
  std::unique_ptr<SerialPort> port_;
  std::unique_ptr<LineTiming> line_;
  std::unique_ptr<Link> link_;
};

BusLineFactory linkBusLines();

} // namespace mbus

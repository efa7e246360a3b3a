/*
 * Drives one bus through the link layer and turns each slave's answers into a MeterRead. The
 * constructor fills the settings and builds port, timing and link on top of each other; the port
 * itself is opened in open, which has to come before read. read turns the meter's entry into
 * readout options, lets readSlave collect the answers, and converts them to JSON text that is
 * parsed back into a tree.
 */
#include "poll/link_bus_line.h"

#include "decode/json_readout.h"
#include "link/posix_serial_device.h"
#include "netmgmt/slave_readout.h"

namespace mbus {

LinkBusLine::LinkBusLine(const BusEntry &bus) : rate_(bus.rate), maxTelegrams_(bus.maxTelegrams) {
  // The bus has a single device under number 1; comDevice[1] here and openPort(1, ...) in open
  // must agree on it.
  config_.COMNr = 1;
  config_.comDevice[1] = bus.port;
  config_.Baudrate = static_cast<uint16_t>(bus.rate);
  config_.LineLatency = bus.lineLatency;
  config_.LineFifo = bus.lineFifo;
  config_.Tries = bus.tries;
  config_.Protokoll = !bus.log.empty();
  config_.ProtDatei = bus.log;
  config_.MaxTelegrams = static_cast<uint8_t>(bus.maxTelegrams);
  state_.triesInForce = bus.tries;
  // line_ is built on *port_ and link_ on *line_, so this order is fixed; the members are
  // destroyed in reverse, users first.
  port_ = std::make_unique<SerialPort>(posixSerialDevices(config_), config_);
  line_ = std::make_unique<LineTiming>(config_, state_, *port_, clock_, keys_, out_);
  link_ = std::make_unique<Link>(Link{config_, state_, *line_, clock_, out_});
}

LinkBusLine::~LinkBusLine() { close(); }

bool LinkBusLine::open(std::string &why) {
  if (!port_->openPort(1, rate_, 'E', 8, 1)) {
    why = port_->lastError();
    return false;
  }
  line_->setBaudRate(rate_);
  // A new connection starts from a known frame count state.
  state_.fcb = FcbTables{};
  return true;
}

void LinkBusLine::close() { port_->closePort(); }

MeterRead LinkBusLine::read(const MeterEntry &meter) {
  // A meter rate of 0 stands for the bus's rate.
  const uint32_t rate = meter.address.rate ? meter.address.rate : rate_;
  if (rate != config_.Baudrate)
    line_->setBaudRate(rate);
  ReadoutOptions options;
  options.linkReset = meter.linkReset ? LinkReset::sndNke : LinkReset::none;
  // The telegrams a meter needs before it answers in full go between the
  // reset (which would undo them) and the chain, the application reset
  // first.
  if (meter.applicationReset)
    options.sendFirst.push_back(applicationReset(meter.applicationSubcode));
  options.sendFirst.insert(options.sendFirst.end(), meter.sendFirst.begin(), meter.sendFirst.end());
  options.maxTelegrams = maxTelegrams_;
  SlaveReadout readout;
  readSlave(*link_, {meter.address.secondary, meter.address.primary, meter.address.pattern},
            options, readout);
  const JsonReadout json = jsonReadoutOf(readout, meter.address.text);
  MeterRead r;
  auto parsed = parseJson(readoutJson(json, config_));
  // If the text does not parse, an empty object takes its place; clean is judged from json and
  // does not depend on the parse.
  r.readout = parsed ? *parsed : JsonNode::object();
  r.clean = cleanReadout(json, config_);
  r.portDown = readout.portDown;
  if (!readout.answers.empty())
    r.answerMicros = readout.answers.front().answerDelayMicros;
  // Back to the bus's rate, so that one meter's own rate does not carry over to the next.
  if (rate != rate_)
    line_->setBaudRate(rate_);
  return r;
}

BusLineFactory linkBusLines() {
  return [](const BusEntry &bus) { return std::make_unique<LinkBusLine>(bus); };
}

} // namespace mbus

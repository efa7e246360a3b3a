#include "poll/link_bus_line.h"

#include "decode/json_readout.h"
#include "link/posix_serial_device.h"
#include "netmgmt/network.h"
#include "netmgmt/selection.h"
#include "netmgmt/slave_readout.h"

namespace mbus {

LinkBusLine::LinkBusLine(const BusEntry &bus) : rate_(bus.rate), maxTelegrams_(bus.maxTelegrams) {
  config_.COMNr = 1;
  config_.comDevice[1] = bus.port;
  config_.Baudrate = static_cast<uint16_t>(bus.rate);
  config_.LineLatency = bus.lineLatency;
  config_.Tries = bus.tries;
  config_.Protokoll = !bus.log.empty();
  config_.ProtDatei = bus.log;
  config_.MaxTelegrams = static_cast<uint8_t>(bus.maxTelegrams);
  state_.triesInForce = bus.tries;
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
  MeterRead r;
  const uint32_t rate = meter.address.rate ? meter.address.rate : rate_;
  if (rate != config_.Baudrate)
    line_->setBaudRate(rate);
  const ReadoutTarget target{meter.address.secondary, meter.address.primary, meter.address.pattern};
  ReadoutOptions options;
  options.linkReset = meter.linkReset ? LinkReset::sndNke : LinkReset::none;
  options.maxTelegrams = maxTelegrams_;
  std::vector<JsonError> findings;
  if (!meter.sendFirst.empty()) {
    // The telegrams a meter needs before it answers in full go after the
    // reset (which would undo a selection, or start its FCB afresh) and
    // before the chain; the readout then makes no reset of its own.
    uint8_t address = meter.address.primary;
    bool ready = true;
    if (meter.address.secondary) {
      address = kSelectedAddress;
      bool sent = false;
      ready = selectByPattern(*link_, config_, meter.address.pattern, sent) == AnswerKind::E5;
      if (ready && meter.linkReset) {
        (void)sendNke(*link_, address);
        ready = selectByPattern(*link_, config_, meter.address.pattern, sent) == AnswerKind::E5;
      }
    } else if (meter.linkReset && sendNke(*link_, address) != AnswerKind::E5) {
      findings.push_back({"reset", "SND_NKE not acknowledged"});
    }
    for (size_t t = 0; ready && t < meter.sendFirst.size(); ++t) {
      const auto &telegram = meter.sendFirst[t];
      for (size_t i = 1; i < telegram.size(); ++i)
        state_.txTelegram.put(static_cast<int>(8 + i - 1), telegram[i]);
      const AnswerKind k = sendUserData(*link_, address, static_cast<uint8_t>(telegram.size() - 1),
                                        0x53, telegram[0]);
      if (k != AnswerKind::E5)
        findings.push_back({"send", "SND_UD " + std::to_string(t + 1) +
                                        " not acknowledged: " + answerText(state_, k)});
    }
    options.linkReset = LinkReset::none;
  }
  SlaveReadout result;
  readSlave(*link_, target, options, result);
  r.answerMicros = result.answers.empty() ? -1 : state_.answerDelayMicros;
  JsonReadout jr = jsonReadoutOf(result, meter.address.text);
  jr.sourceKey = "address";
  jr.errors.insert(jr.errors.end(), findings.begin(), findings.end());
  auto readout = parseJson(readoutJson(jr, config_));
  r.readout = readout ? *readout : JsonNode::object();
  r.clean = cleanReadout(jr, config_);
  r.portDown = result.portDown;
  if (rate != rate_)
    line_->setBaudRate(rate_);
  return r;
}

BusLineFactory linkBusLines() {
  return [](const BusEntry &bus) { return std::make_unique<LinkBusLine>(bus); };
}

} // namespace mbus

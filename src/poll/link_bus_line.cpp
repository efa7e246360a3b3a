#include "poll/link_bus_line.h"

#include "decode/json_readout.h"
#include "link/frames.h"
#include "link/posix_serial_device.h"
#include "netmgmt/network.h"
#include "netmgmt/selection.h"

namespace mbus {

LinkBusLine::LinkBusLine(const BusEntry &bus) : rate_(bus.rate) {
  config_.COMNr = 1;
  config_.comDevice[1] = bus.port;
  config_.Baudrate = static_cast<uint16_t>(bus.rate);
  config_.LineLatency = bus.lineLatency;
  config_.Tries = bus.tries;
  config_.Protokoll = !bus.log.empty();
  config_.ProtDatei = bus.log;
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

std::string LinkBusLine::portDownReason() {
  if (!port_->deviceLost() && port_->isOpen())
    return {};
  std::string why = port_->takeLossReport();
  if (why.empty())
    why = port_->lastError();
  return why.empty() ? port_->deviceName() + ": lost" : why;
}

MeterRead LinkBusLine::read(const MeterEntry &meter) {
  MeterRead r;
  const uint32_t rate = meter.address.rate ? meter.address.rate : rate_;
  if (rate != config_.Baudrate)
    line_->setBaudRate(rate);
  uint8_t target = meter.address.primary;
  bool asked = true;
  AnswerKind kind = AnswerKind::TimeOut;
  JsonNode extraErrors = JsonNode::array();
  auto error = [&extraErrors](const std::string &type, const std::string &text) {
    JsonNode e = JsonNode::object();
    e.set("type", JsonNode::string(type));
    e.set("text", JsonNode::string(text));
    extraErrors.push(std::move(e));
  };
  if (meter.address.secondary) {
    bool sent = false;
    const AnswerKind k = selectByPattern(*link_, config_, meter.address.pattern, sent);
    target = kSelectedAddress;
    if (k != AnswerKind::E5) {
      asked = false;
      kind = sent ? k : AnswerKind::TimeOut;
      error("selection", "not selected: " + answerText(state_, kind));
    }
  } else if (meter.linkReset) {
    if (sendNke(*link_, target) != AnswerKind::E5)
      error("reset", "SND_NKE not acknowledged");
  }
  if (asked)
    for (const auto &telegram : meter.sendFirst) {
      for (size_t i = 1; i < telegram.size(); ++i)
        state_.txTelegram.put(static_cast<int>(8 + i - 1), telegram[i]);
      const AnswerKind k = sendUserData(*link_, target, static_cast<uint8_t>(telegram.size() - 1),
                                        0x53, telegram[0]);
      if (k != AnswerKind::E5)
        error("send", "SND_UD not acknowledged: " + answerText(state_, k));
    }
  if (asked) {
    kind = requestUd2(*link_, target);
    r.answerMicros = state_.answerDelayMicros;
  }
  const bool clean = asked && kind == AnswerKind::RSP_UD && state_.frameErrors == 0;
  JsonAnswer answer{"address", meter.address.text, kind, {}, clean};
  if (asked)
    for (int bit = 0; bit < 7; ++bit)
      if (state_.frameErrors & (1u << bit))
        answer.frameErrors.push_back(frameErrorText(bit));
  static const Telegram kNothing;
  auto readout = parseJson(readoutJson(asked ? state_.rxTelegram : kNothing, answer, config_));
  r.readout = readout ? *readout : JsonNode::object();
  r.portDown = portDownReason();
  if (!r.portDown.empty())
    error("port", r.portDown);
  if (JsonNode *errors = r.readout.find("errors"); errors && errors->isArray())
    for (auto &e : extraErrors.items())
      errors->push(e);
  const JsonNode *errors = r.readout.find("errors");
  r.clean = clean && r.portDown.empty() && errors && errors->items().empty();
  if (rate != rate_)
    line_->setBaudRate(rate_);
  return r;
}

BusLineFactory linkBusLines() {
  return [](const BusEntry &bus) { return std::make_unique<LinkBusLine>(bus); };
}

} // namespace mbus

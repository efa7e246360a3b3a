/*
 * Turns line data and port settings into Telnet bytes, and splits the peer's bytes back into line
 * data and events. The append functions only add to the caller's buffer. Decoder is a state
 * machine whose state, verb and partial subnegotiation outlive a call to feed, so input may be cut
 * at any byte. Negotiator decides from flags per option whether a peer's verb needs a reply; start
 * sets the first of them and so belongs before handle.
 */
#include "link/telnet_codec.h"

namespace mbus::telnet {

void appendData(std::vector<uint8_t> &out, const uint8_t *data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == IAC)
      out.push_back(IAC);
  }
}

void appendNegotiation(std::vector<uint8_t> &out, uint8_t verb, uint8_t option) {
  out.insert(out.end(), {IAC, verb, option});
}

void appendComPort(std::vector<uint8_t> &out, uint8_t command, const uint8_t *value, size_t n) {
  out.insert(out.end(), {IAC, SB, OptComPort, command});
  appendData(out, value, n);
  out.insert(out.end(), {IAC, SE});
}

// The rate goes out high byte first: 9600 is 2580h and becomes 00 00 25 80. A byte of FFh in it is
// doubled by appendComPort, or the peer would read it as a command.
void appendLineSettings(std::vector<uint8_t> &out, const LineSettings &line) {
  const uint8_t baud[4] = {static_cast<uint8_t>(line.baud >> 24),
                           static_cast<uint8_t>(line.baud >> 16),
                           static_cast<uint8_t>(line.baud >> 8), static_cast<uint8_t>(line.baud)};
  appendComPort(out, cpo::SetBaudrate, baud, 4);
  appendComPort(out, cpo::SetDatasize, &line.dataBits, 1);
  const uint8_t parity = line.parity == Parity::Even  ? cpo::ParityEven
                         : line.parity == Parity::Odd ? cpo::ParityOdd
                                                      : cpo::ParityNone;
  appendComPort(out, cpo::SetParity, &parity, 1);
  const uint8_t stop = line.stopBits == 2 ? 2 : 1;
  appendComPort(out, cpo::SetStopsize, &stop, 1);
}

void appendModemLines(std::vector<uint8_t> &out, bool dtr, bool rts) {
  const uint8_t d = dtr ? cpo::DtrOn : cpo::DtrOff;
  const uint8_t r = rts ? cpo::RtsOn : cpo::RtsOff;
  appendComPort(out, cpo::SetControl, &d, 1);
  appendComPort(out, cpo::SetControl, &r, 1);
}

void Decoder::feed(const uint8_t *in, size_t n, std::vector<uint8_t> &data,
                   std::vector<Event> &events) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    switch (state_) {
    case State::Data:
      if (b == IAC)
        state_ = State::Iac;
      else
        data.push_back(b);
      break;
    case State::Iac:
      if (b == IAC) {
        data.push_back(IAC);
        state_ = State::Data;
      } else if (b >= WILL) {
        // Only 251 to 254 get here, since 255 is taken above: the four verbs that an option byte
        // follows.
        verb_ = b;
        state_ = State::Verb;
      } else if (b == SB) {
        sub_.clear();
        state_ = State::Sub;
      } else {
        state_ = State::Data; // NOP, GA, AYT and the like carry nothing for us
      }
      break;
    case State::Verb:
      events.push_back({Event::Kind::Negotiation, verb_, b, 0, {}});
      state_ = State::Data;
      break;
    case State::Sub:
      if (b == IAC)
        state_ = State::SubIac;
      else
        keepSub(b, events);
      break;
    case State::SubIac:
      if (b == IAC) {
        // The state returns to Sub before the byte is kept, because keepSub may itself change it
        // to Drop; the other order would undo that.
        state_ = State::Sub;
        keepSub(IAC, events);
      } else if (b == SE) {
        // Option and command must both be there before sub_[1] is read. With 2C 65 00 00 25 80
        // held, the event carries command 101 and the four value bytes of 9600.
        if (sub_.size() >= 2 && sub_[0] == OptComPort)
          events.push_back({Event::Kind::ComPort, 0, OptComPort, sub_[1],
                            std::vector<uint8_t>(sub_.begin() + 2, sub_.end())});
        sub_.clear();
        state_ = State::Data;
      } else {
        // A broken subnegotiation: drop it and read the command that ended it.
        sub_.clear();
        state_ = State::Iac;
        // Steps back so that the loop reads the same byte again in state Iac. At i = 0 the
        // unsigned index wraps, and ++i brings it back to 0.
        --i;
      }
      break;
    case State::Drop:
      if (b == IAC)
        state_ = State::DropIac;
      break;
    case State::DropIac:
      // IAC IAC is a data byte of the dropped subnegotiation; IAC SE ends
      // it, and any other command ends it as a broken one does.
      if (b == IAC) {
        state_ = State::Drop;
      } else if (b == SE) {
        state_ = State::Data;
      } else {
        state_ = State::Iac;
        --i;
      }
      break;
    }
  }
}

void Decoder::keepSub(uint8_t b, std::vector<Event> &events) {
  if (sub_.size() < kMaxSubnegotiation) {
    sub_.push_back(b);
    return;
  }
  // sub_ is full here, so sub_[0] exists. The change to Drop below keeps this to one event for a
  // subnegotiation.
  events.push_back({Event::Kind::Overlong, 0, sub_[0], 0, {}});
  sub_.clear();
  state_ = State::Drop;
}

bool Negotiator::wantLocal(uint8_t option) {
  return option == OptComPort || option == OptBinary || option == OptSuppressGoAhead;
}

bool Negotiator::wantRemote(uint8_t option) {
  return option == OptBinary || option == OptSuppressGoAhead;
}

void Negotiator::start(std::vector<uint8_t> &out) {
  for (uint8_t option : {OptComPort, OptBinary}) {
    appendNegotiation(out, WILL, option);
    asked_[option] = true;
  }
  appendNegotiation(out, DO, OptBinary);
  // Marked as on before the peer answers, so that its WILL does not draw a second DO from handle.
  remote_[OptBinary] = true;
}

void Negotiator::handle(uint8_t verb, uint8_t option, std::vector<uint8_t> &out) {
  heard_ = true;
  // A DO or DONT that answers our own WILL needs no reply. The mark is used up here, so that a
  // later one is judged by local_.
  const bool asked = asked_[option];
  asked_[option] = false;
  switch (verb) {
  case DO:
    if (wantLocal(option)) {
      if (!local_[option] && !asked)
        appendNegotiation(out, WILL, option);
      local_[option] = true;
    } else {
      appendNegotiation(out, WONT, option);
    }
    if (option == OptComPort)
      comPort_ = wantLocal(option) ? ComPort::Accepted : ComPort::Refused;
    break;
  case DONT:
    if (local_[option] && !asked)
      appendNegotiation(out, WONT, option);
    local_[option] = false;
    if (option == OptComPort)
      comPort_ = ComPort::Refused;
    break;
  case WILL:
    if (wantRemote(option)) {
      if (!remote_[option])
        appendNegotiation(out, DO, option);
      remote_[option] = true;
    } else {
      appendNegotiation(out, DONT, option);
    }
    break;
  case WONT:
    if (remote_[option])
      appendNegotiation(out, DONT, option);
    remote_[option] = false;
    break;
  default:
    break;
  }
}

} // namespace mbus::telnet

// Telnet (RFC 854) as a serial line over TCP, with the COM-PORT-OPTION of
// RFC 2217: the bytes of the line with IAC (FFh) doubled, the option
// negotiation, and the commands that set the remote port's rate, format and
// modem lines. Pure: bytes in, bytes and events out; the socket lives in
// NetSerialDevice.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/serial_device.h"

namespace mbus::telnet {

inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t SE = 240;

inline constexpr uint8_t OptBinary = 0;
inline constexpr uint8_t OptEcho = 1;
inline constexpr uint8_t OptSuppressGoAhead = 3;
inline constexpr uint8_t OptComPort = 44;

// COM-PORT-OPTION commands of the client; the server answers with the same
// command plus 100.
namespace cpo {
inline constexpr uint8_t SetBaudrate = 1;
inline constexpr uint8_t SetDatasize = 2;
inline constexpr uint8_t SetParity = 3;
inline constexpr uint8_t SetStopsize = 4;
inline constexpr uint8_t SetControl = 5;
inline constexpr uint8_t ServerOffset = 100;
// SET-PARITY values
inline constexpr uint8_t ParityNone = 1;
inline constexpr uint8_t ParityOdd = 2;
inline constexpr uint8_t ParityEven = 3;
// SET-CONTROL values
inline constexpr uint8_t DtrOn = 8;
inline constexpr uint8_t DtrOff = 9;
inline constexpr uint8_t RtsOn = 11;
inline constexpr uint8_t RtsOff = 12;
} // namespace cpo

// Appends n bytes of line data, every FFh doubled.
void appendData(std::vector<uint8_t> &out, const uint8_t *data, size_t n);
// IAC verb option.
void appendNegotiation(std::vector<uint8_t> &out, uint8_t verb, uint8_t option);
// IAC SB COM-PORT-OPTION command value... IAC SE, FFh in the value doubled.
void appendComPort(std::vector<uint8_t> &out, uint8_t command, const uint8_t *value, size_t n);
// The four commands that set the remote port to the line settings.
void appendLineSettings(std::vector<uint8_t> &out, const LineSettings &line);
// The SET-CONTROL commands for DTR and RTS.
void appendModemLines(std::vector<uint8_t> &out, bool dtr, bool rts);

// What the peer said besides line data. Overlong: a subnegotiation grew
// past kMaxSubnegotiation and was dropped (option says which).
struct Event {
  enum class Kind : uint8_t { Negotiation, ComPort, Overlong } kind = Kind::Negotiation;
  uint8_t verb = 0;    // Negotiation: WILL, WONT, DO or DONT
  uint8_t option = 0;  // Negotiation: the option
  uint8_t command = 0; // ComPort: the server's command (client's + 100)
  std::vector<uint8_t> value;
  bool operator==(const Event &) const = default;
};

// The longest subnegotiation kept, option and command byte included. The
// COM-PORT-OPTION commands carry at most four bytes; only SIGNATURE carries
// a text, and a gateway's name fits well within this.
inline constexpr size_t kMaxSubnegotiation = 256;

// Splits the stream from the peer into line data and events; a command may
// be cut anywhere between two calls. A subnegotiation longer than
// kMaxSubnegotiation is dropped to its IAC SE (one Overlong event), so that
// a peer that never closes one cannot grow the decoder and its bytes are
// never taken for line data.
class Decoder {
public:
  void feed(const uint8_t *in, size_t n, std::vector<uint8_t> &data, std::vector<Event> &events);
  void reset() { *this = Decoder(); }
  // Bytes of an unfinished subnegotiation held (at most kMaxSubnegotiation).
  size_t held() const { return sub_.size(); }

private:
  enum class State : uint8_t { Data, Iac, Verb, Sub, SubIac, Drop, DropIac };
  // One byte of a subnegotiation, or the end of keeping it when it is too long.
  void keepSub(uint8_t b, std::vector<Event> &events);
  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_; // option byte, then the subnegotiation's bytes
};

// The client's side of the option negotiation (RFC 854/1143 without the
// queue): it asks for COM-PORT-OPTION and binary mode both ways, agrees to
// suppress go-ahead, refuses everything else, and answers a request only
// when it changes an option's state, so that two peers never loop.
class Negotiator {
public:
  // What the client sends right after connecting.
  void start(std::vector<uint8_t> &out);
  // Answers one negotiation from the peer into out.
  void handle(uint8_t verb, uint8_t option, std::vector<uint8_t> &out);
  // The server's word on COM-PORT-OPTION: none yet, accepted (DO), refused.
  enum class ComPort : uint8_t { Unknown, Accepted, Refused };
  ComPort comPort() const { return comPort_; }
  // Whether the peer has sent any Telnet command at all.
  bool peerSpeaksTelnet() const { return heard_; }

private:
  static bool wantLocal(uint8_t option);  // we WILL
  static bool wantRemote(uint8_t option); // we DO
  std::array<bool, 256> local_{};         // we WILL and the peer said DO
  std::array<bool, 256> remote_{};        // the peer WILL and we said DO
  std::array<bool, 256> asked_{};         // our WILL sent, no answer yet
  ComPort comPort_ = ComPort::Unknown;
  bool heard_ = false;
};

} // namespace mbus::telnet

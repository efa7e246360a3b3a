// The Telnet/RFC 2217 codec: IAC doubling both ways, the option negotiation,
// the COM-PORT-OPTION commands and the gateway's answers, and streams cut
// anywhere; and the port values that name a network gateway.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "link/tcp_device.h"
#include "link/telnet_codec.h"

namespace mbus {
namespace {

using namespace telnet;
using Bytes = std::vector<uint8_t>;

} // namespace
namespace telnet {
// Events in failure messages: "DO 44", "CPO 101 [0 0 9 96]".
void PrintTo(const Event &e, std::ostream *os) {
  if (e.kind == Event::Kind::Overlong) {
    *os << "overlong " << int(e.option);
    return;
  }
  if (e.kind == Event::Kind::Negotiation) {
    *os << (e.verb == WILL   ? "WILL "
            : e.verb == WONT ? "WONT "
            : e.verb == DO   ? "DO "
                             : "DONT ")
        << int(e.option);
    return;
  }
  *os << "CPO " << int(e.command) << " [";
  for (uint8_t b : e.value)
    *os << " " << int(b);
  *os << " ]";
}
} // namespace telnet
namespace {

TEST(TelnetEncode, DoublesIacInDataAndInCommandValues) {
  Bytes out;
  const uint8_t data[] = {0x68, 0xFF, 0x00, 0xFF, 0xFF};
  appendData(out, data, sizeof data);
  EXPECT_EQ(out, (Bytes{0x68, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));

  struct Case {
    const char *what;
    LineSettings line;
    Bytes expected;
  };
  const Case cases[] = {
      {"2400 8E1", {2400, Parity::Even, 8, 1}, {IAC, SB, 44,  1,  0,   0,  0x09, 0x60, IAC, SE, IAC,
                                                SB,  44, 2,   8,  IAC, SE, IAC,  SB,   44,  3,  3,
                                                IAC, SE, IAC, SB, 44,  4,  1,    IAC,  SE}},
      {"300 8N1", {300, Parity::None, 8, 1}, {IAC, SB, 44,  1,  0,   0,  0x01, 0x2C, IAC, SE, IAC,
                                              SB,  44, 2,   8,  IAC, SE, IAC,  SB,   44,  3,  1,
                                              IAC, SE, IAC, SB, 44,  4,  1,    IAC,  SE}},
      // 65535 Bd has FFh in its value: doubled inside the subnegotiation.
      {"65535 7O2",
       {65535, Parity::Odd, 7, 2},
       {IAC, SB, 44,  1,  0,  0, 0xFF, 0xFF, 0xFF, 0xFF, IAC, SE, IAC, SB, 44,  2, 7,
        IAC, SE, IAC, SB, 44, 3, 2,    IAC,  SE,   IAC,  SB,  44, 4,   2,  IAC, SE}},
  };
  for (const auto &c : cases) {
    Bytes got;
    appendLineSettings(got, c.line);
    EXPECT_EQ(got, c.expected) << c.what;
  }
  Bytes control;
  appendModemLines(control, true, false);
  EXPECT_EQ(control, (Bytes{IAC, SB, 44, 5, 8, IAC, SE, IAC, SB, 44, 5, 12, IAC, SE}));
  control.clear();
  appendModemLines(control, false, true);
  EXPECT_EQ(control, (Bytes{IAC, SB, 44, 5, 9, IAC, SE, IAC, SB, 44, 5, 11, IAC, SE}));
}

// A stream from a gateway: data with doubled IACs, negotiations, the answers
// to the COM-PORT-OPTION commands, a NOP and a broken subnegotiation.
const Bytes kStream = {0x10, IAC,  IAC, 0x5B, IAC, DO,  44,   IAC,  WILL, 0,   0xE5, IAC,
                       SB,   44,   101, 0,    0,   9,   0x60, IAC,  SE,   IAC, SB,   44,
                       105,  8,    IAC, SE,   IAC, SB,  44,   101,  0,    IAC, IAC,  IAC,
                       IAC,  IAC,  IAC, IAC,  SE,  IAC, 241,  0x16, IAC,  SB,  44,   103,
                       IAC,  DONT, 1,   0x68, IAC, SB,  1,    0,    IAC,  SE,  0x07};
const Bytes kStreamData = {0x10, 0xFF, 0x5B, 0xE5, 0x16, 0x68, 0x07};
const std::vector<Event> kStreamEvents = {
    {Event::Kind::Negotiation, DO, 44, 0, {}},
    {Event::Kind::Negotiation, WILL, 0, 0, {}},
    {Event::Kind::ComPort, 0, 44, 101, {0, 0, 9, 0x60}},
    {Event::Kind::ComPort, 0, 44, 105, {8}},
    {Event::Kind::ComPort, 0, 44, 101, {0, 0xFF, 0xFF, 0xFF}},
    {Event::Kind::Negotiation, DONT, 1, 0, {}},
};

TEST(TelnetDecode, SplitsDataFromCommandsHoweverTheStreamIsCut) {
  // In one piece, byte by byte, and cut once at every position.
  std::vector<std::vector<size_t>> cuts = {{}, {}};
  for (size_t i = 1; i < kStream.size(); ++i)
    cuts[1].push_back(i);
  for (size_t i = 1; i < kStream.size(); ++i)
    cuts.push_back({i});
  for (const auto &cut : cuts) {
    Decoder d;
    Bytes data;
    std::vector<Event> events;
    size_t from = 0;
    for (size_t at : cut) {
      d.feed(kStream.data() + from, at - from, data, events);
      from = at;
    }
    d.feed(kStream.data() + from, kStream.size() - from, data, events);
    const std::string where =
        cut.size() == 1 ? "cut at " + std::to_string(cut[0]) : std::to_string(cut.size()) + " cuts";
    EXPECT_EQ(data, kStreamData) << where;
    EXPECT_EQ(events, kStreamEvents) << where;
  }
}

TEST(TelnetDecode, DropsAnOverlongSubnegotiationAndStaysInStep) {
  // A subnegotiation one byte past the bound, with doubled IACs inside that
  // do not end it, then data; and one that never closes, fed 1 MB in
  // pieces: the decoder holds no more than the bound, and no byte of the
  // subnegotiation comes out as data.
  Bytes overlong = {0x10, IAC, SB, 44, 10};
  for (size_t i = 0; i + 2 < kMaxSubnegotiation; ++i)
    overlong.push_back(i % 7 == 0 ? IAC : 0x41);
  for (size_t i = 0; i < overlong.size(); ++i)
    if (overlong[i] == IAC && i > 4)
      overlong.insert(overlong.begin() + static_cast<long>(++i), IAC);
  overlong.insert(overlong.end(),
                  {IAC, IAC, 0x42, IAC, SE, 0xE5, IAC, IAC, IAC, SB, 44, 105, 8, IAC, SE});
  Decoder d;
  Bytes data;
  std::vector<Event> events;
  d.feed(overlong.data(), overlong.size(), data, events);
  EXPECT_EQ(data, (Bytes{0x10, 0xE5, 0xFF}));
  EXPECT_EQ(events, (std::vector<Event>{{Event::Kind::Overlong, 0, 44, 0, {}},
                                        {Event::Kind::ComPort, 0, 44, 105, {8}}}));

  Decoder endless;
  data.clear();
  events.clear();
  const Bytes open = {IAC, SB, 44, 1};
  endless.feed(open.data(), open.size(), data, events);
  const Bytes chunk(4096, 0x55);
  for (int i = 0; i < 256; ++i) {
    endless.feed(chunk.data(), chunk.size(), data, events);
    ASSERT_LE(endless.held(), kMaxSubnegotiation);
  }
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(events.size(), 1u);
  // A command other than SE ends it as a broken one; data follows again.
  const Bytes after = {IAC, WILL, 3, 0x68};
  endless.feed(after.data(), after.size(), data, events);
  EXPECT_EQ(data, (Bytes{0x68}));
  EXPECT_EQ(events.back(), (Event{Event::Kind::Negotiation, WILL, 3, 0, {}}));
}

TEST(TelnetNegotiation, AsksForComPortAndAnswersOnlyChanges) {
  Negotiator n;
  Bytes out;
  n.start(out);
  EXPECT_EQ(out, (Bytes{IAC, WILL, 44, IAC, WILL, 0, IAC, DO, 0}));
  EXPECT_EQ(n.comPort(), Negotiator::ComPort::Unknown);
  EXPECT_FALSE(n.peerSpeaksTelnet());

  struct Step {
    uint8_t verb, option;
    Bytes answer;
  };
  // The opening of ser2net's telnet(rfc2217) accepter, then repeats.
  const Step steps[] = {
      {WILL, OptSuppressGoAhead, {IAC, DO, OptSuppressGoAhead}},
      {WILL, OptEcho, {IAC, DONT, OptEcho}},                     // we echo nothing, nor may it
      {DONT, OptEcho, {}},                                       // we never offered it
      {DO, OptBinary, {}},                                       // the answer to our WILL
      {WILL, OptBinary, {}},                                     // we asked with DO already
      {DO, OptComPort, {}},                                      // accepted
      {DO, OptComPort, {}},                                      // a repeat changes nothing
      {DO, 24, {IAC, WONT, 24}},                                 // terminal type: refused
      {DO, OptSuppressGoAhead, {IAC, WILL, OptSuppressGoAhead}}, // not asked: agreed
      {WONT, OptBinary, {IAC, DONT, OptBinary}},
      {WONT, OptBinary, {}},
  };
  for (const auto &s : steps) {
    Bytes answer;
    n.handle(s.verb, s.option, answer);
    EXPECT_EQ(answer, s.answer) << int(s.verb) << " " << int(s.option);
  }
  EXPECT_EQ(n.comPort(), Negotiator::ComPort::Accepted);
  EXPECT_TRUE(n.peerSpeaksTelnet());

  // A Telnet server without RFC 2217 refuses the option.
  Negotiator refused;
  Bytes ignored;
  refused.start(ignored);
  Bytes answer;
  refused.handle(DONT, OptComPort, answer);
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(refused.comPort(), Negotiator::ComPort::Refused);
  refused.handle(WONT, OptComPort, answer);
  EXPECT_TRUE(answer.empty());
}

TEST(NetPortValue, ParsesHostAndPortAndNamesWhatIsWrong) {
  struct Case {
    const char *value;
    bool ok;
    bool rfc2217;
    const char *host, *port, *why;
  };
  const Case cases[] = {
      {"tcp://127.0.0.1:2000", true, false, "127.0.0.1", "2000", ""},
      {"rfc2217://gw.example:7001", true, true, "gw.example", "7001", ""},
      {"tcp://[::1]:4001", true, false, "::1", "4001", ""},
      {"tcp://127.0.0.1", false, false, "", "", "tcp://127.0.0.1: HOST:PORT expected"},
      {"tcp://:2000", false, false, "", "", "tcp://:2000: no host"},
      {"rfc2217://h:0", false, true, "", "", "rfc2217://h:0: port number 1 to 65535 expected"},
      {"rfc2217://h:70000", false, true, "", "",
       "rfc2217://h:70000: port number 1 to 65535 expected"},
      {"tcp://h:20x", false, false, "", "", "tcp://h:20x: port number 1 to 65535 expected"},
      {"tcp://::1:4001", false, false, "", "", "tcp://::1:4001: HOST:PORT expected"},
  };
  for (const auto &c : cases) {
    NetAddress a;
    std::string why;
    EXPECT_TRUE(isNetPortValue(c.value)) << c.value;
    ASSERT_EQ(parseNetAddress(c.value, a, &why), c.ok) << c.value << ": " << why;
    if (c.ok) {
      EXPECT_EQ(a.rfc2217, c.rfc2217) << c.value;
      EXPECT_EQ(a.host, c.host) << c.value;
      EXPECT_EQ(a.port, c.port) << c.value;
    } else {
      EXPECT_EQ(why, c.why);
    }
  }
  EXPECT_FALSE(isNetPortValue("/dev/ttyUSB0"));
  EXPECT_FALSE(isNetPortValue("ttyMBUS"));
}

} // namespace
} // namespace mbus

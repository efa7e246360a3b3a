// The meter list: a whole list with every key, the refusals with their line
// numbers, and the list made from the finds of a search.
#include <gtest/gtest.h>

#include <sstream>

#include "poll/json_node.h"
#include "poll/meter_list.h"

namespace mbus {
namespace {

// Gives the refusal text, or nothing when the list was read. The name m.list is just the prefix of
// the messages; no file is opened.
std::optional<std::string> parse(const std::string &text, MeterList &list) {
  std::istringstream in(text);
  return parseMeterList(in, "m.list", list);
}

TEST(MeterList, AListWithEveryKey) {
  MeterList list;
  // Besides the keys this covers the ways of writing them: a comment behind a value, ADDRESS in
  // capitals, small hexadecimal digits, blanks in names, and key=value without blanks.
  auto err = parse(R"(# two risers
[mqtt]
host = broker.local
port = 8883
username = poller
password_file = /etc/mbus-poll/password
cafile = ca.crt
topic = site/{bus}/{meter}
record_topic = site/{bus}/{meter}/{key}
discovery = on
queue_file = /var/lib/mbus-poll/queue
queue_limit = 500

[output]
jsonl = -
csv = readings.csv

[bus riser 1]
port = tcp://10.0.0.5:2001   # the gateway
rate = 9600
LineLatency = 20
LineFifo = 8
tries = 2
MaxTelegrams = 4
log = riser1.log
interval = 5m

[meter heat flat 1]
address = 1
send = 51 0F
send = 50
records = 0406 0413,02fd17

[meter water]
ADDRESS = 12345678ffffffff@2400
interval = 1d
reset = off
app_reset = 10

[bus riser2]
port = /dev/ttyUSB1
[meter m]
address=250
)",
                   list);
  // The checks below index into the lists, so a refused list must end the test here.
  ASSERT_FALSE(err) << *err;
  EXPECT_TRUE(list.mqtt.enabled);
  EXPECT_EQ(list.mqtt.host, "broker.local");
  EXPECT_EQ(list.mqtt.port, 8883);
  EXPECT_EQ(list.mqtt.passwordFile, "/etc/mbus-poll/password");
  EXPECT_EQ(list.mqtt.cafile, "ca.crt");
  EXPECT_EQ(list.mqtt.recordTopic, "site/{bus}/{meter}/{key}");
  EXPECT_TRUE(list.mqtt.discovery);
  EXPECT_EQ(list.mqtt.queueLimit, 500u);
  EXPECT_EQ(list.output.jsonl, "-");
  EXPECT_EQ(list.output.csv, "readings.csv");
  ASSERT_EQ(list.buses.size(), 2u);
  const BusEntry &b = list.buses[0];
  EXPECT_EQ(b.name, "riser 1");
  EXPECT_EQ(b.port, "tcp://10.0.0.5:2001");
  EXPECT_EQ(b.rate, 9600u);
  EXPECT_EQ(b.lineLatency, 20);
  EXPECT_EQ(b.lineFifo, 8);
  EXPECT_EQ(b.tries, 2);
  EXPECT_EQ(b.maxTelegrams, 4);
  EXPECT_EQ(b.log, "riser1.log");
  ASSERT_EQ(b.meters.size(), 2u);
  const MeterEntry &heat = b.meters[0];
  EXPECT_EQ(heat.name, "heat flat 1");
  EXPECT_EQ(heat.intervalMicros, 300'000'000); // the bus's
  // Each send line adds one entry in the order of the file, the CI-field first; a later line does
  // not replace an earlier one.
  EXPECT_EQ(heat.sendFirst, (std::vector<std::vector<uint8_t>>{{0x51, 0x0F}, {0x50}}));
  // Blanks and commas both separate record keys, and the keys are stored in capitals.
  EXPECT_EQ(heat.records, (std::vector<std::string>{"0406", "0413", "02FD17"}));
  EXPECT_TRUE(heat.linkReset);
  const MeterEntry &water = b.meters[1];
  EXPECT_TRUE(water.address.secondary);
  // The 16 digits are the identification number (8), manufacturer (4), version (2) and medium (2);
  // the F digits leave the last three open. The rate behind @ is taken off into its own member but
  // stays in the text.
  EXPECT_EQ(water.address.text, "12345678FFFFFFFF@2400");
  EXPECT_EQ(water.address.rate, 2400u);
  EXPECT_EQ(water.address.pattern.idNumber, (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_EQ(water.address.pattern.medium, 0xFF);
  EXPECT_EQ(water.intervalMicros, 86'400'000'000);
  EXPECT_FALSE(water.linkReset);
  // One key sets two members: a subcode also turns the reset on. It is read as hexadecimal, so 10
  // gives 10h and not ten.
  EXPECT_TRUE(water.applicationReset);
  EXPECT_EQ(water.applicationSubcode, 0x10);
  EXPECT_FALSE(heat.applicationReset);
  // Riser2 gives neither rate nor interval, so the defaults show: 2400 baud and one minute. The
  // bus before it must not pass on its 9600 and 5m.
  EXPECT_EQ(list.buses[1].rate, 2400u);
  EXPECT_EQ(list.buses[1].meters[0].intervalMicros, 60'000'000);
  EXPECT_EQ(list.buses[1].meters[0].address.primary, 250);
}

TEST(MeterList, RefusalsNameTheLine) {
  // A bad value is reported at its own line, but a missing key at the line of its section: the
  // meter without address at 3, the bus without port at 1. Rules about the whole list carry no
  // line number. The [mqtt] password case has no [bus] either, yet the faulty line is what gets
  // named.
  const std::pair<const char *, const char *> cases[] = {
      {"[bus b]\nport=x\n[meter m]\naddress=251\n", "m.list:4: a primary address is 0..250"},
      {"[bus b]\nport=x\n[meter m]\naddress=1@1000\n",
       "m.list:4: the rate after @ must be a standard rate (300, 600, ... 38400)"},
      {"[bus b]\nport=x\n[meter m]\naddress=12345\n",
       "m.list:4: 12345 is no address (0..250, or 16 hexadecimal digits)"},
      {"[bus b]\nport=x\n[meter m]\n", "m.list:3: meter m has no address"},
      {"[bus b]\nport=x\n[meter m]\naddress=1\n[meter m]\naddress=2\n",
       "m.list:5: a second meter named m on bus b"},
      {"[bus b]\n[meter m]\naddress=1\n", "m.list:1: bus b has no port"},
      {"[meter m]\naddress=1\n",
       "m.list:1: a [meter] belongs to the [bus] above it; there is none"},
      {"[bus b]\nport=x\nbuadrate=9600\n", "m.list:3: unknown key buadrate in [bus]"},
      {"[bus b]\nport=x\nLineFifo=65\n", "m.list:3: LineFifo must be 0..64 bytes"},
      {"[bus b]\nport=x\n[meter m]\naddress=1\ninterval=0\n",
       "m.list:5: interval must be a time above 0 (90, 90s, 500ms, 15m, 2h, 1d)"},
      {"[bus b]\nport=x\n[meter m]\naddress=1\nsend=5\n",
       "m.list:5: send must be the CI-field and data in hexadecimal (at most 252 bytes)"},
      {"[bus b]\nport=x\n[meter m]\naddress=1\nrecords=04 6\n",
       "m.list:5: records must be all or record keys in hexadecimal (0406 0413)"},
      {"[bus b]\nport=x\n[meter m]\naddress=1\napp_reset=1234\n",
       "m.list:5: app_reset must be on, off or a subcode in hexadecimal (10)"},
      {"[mqtt]\npassword=secret\n",
       "m.list:2: the password goes into a file named by password_file, not into the list"},
      {"[bus a/b]\n", "m.list:1: a name must not hold / + # or \""},
      {"[bus b]\nport=x\n[pump p]\n", "m.list:3: unknown section [pump]"},
      {"[bus b]\nport=x\n[bus b]\nport=y\n", "m.list:3: a second bus named b"},
      {"port=x\n", "m.list:1: key port before any section"},
      {"# nothing\n", "m.list: no [bus] in the list"},
      {"[mqtt]\ncertfile=c.crt\n[bus b]\nport=x\n",
       "m.list: [mqtt] certfile and keyfile go together, and with cafile"},
  };
  for (const auto &[text, why] : cases) {
    // A fresh list for each case, so nothing read before a refusal reaches the next one.
    MeterList list;
    auto err = parse(text, list);
    // Must hold before err is dereferenced; the text in the message tells which case was accepted.
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(*err, why) << text;
  }
}

TEST(MeterList, Intervals) {
  // A bare number means seconds, m minutes and ms milliseconds: 15m is 15 * 60 * 1,000,000 =
  // 900,000,000 microseconds. One day needs more than 32 bits.
  const std::pair<const char *, int64_t> cases[] = {
      {"90", 90'000'000},
      {"90s", 90'000'000},
      {"500ms", 500'000},
      {"15m", 900'000'000},
      {"2h", 7'200'000'000},
      {"1d", 86'400'000'000},
      {"0", -1},
      {"-5", -1},
      {"5x", -1},
      {"", -1},
      {"m", -1},
  };
  // -1 stands for a refusal; it cannot be mistaken for a result, because an interval must be above
  // 0.
  for (const auto &[text, micros] : cases)
    EXPECT_EQ(parseInterval(text).value_or(-1), micros) << text;
}

TEST(MeterList, TheFindsOfASearchBecomeAListThatReads) {
  // The raw string needs a delimiter of its own: the text (outlet)" holds the two characters that
  // would end a plain one. The blank line among the finds is skipped, and the last find repeats
  // the first address.
  std::istringstream finds(
      R"x({"address":"12345678AD100104","rate":2400,"manufacturer":"DEM","version":"01","medium":"Heat (outlet)"}
{"address":"8@9600","rate":9600}
{"address":"5"}

{"address":"12345678AD100104","rate":2400}
)x");
  // Only bus and port are set, so the interval checked below is the default of these options, 15
  // minutes, and not the one minute the parser falls back to.
  SearchListOptions o;
  o.bus = "riser";
  o.port = "tcp://gw:2001";
  std::string why;
  auto text = meterListFromSearch(finds, o, &why);
  ASSERT_TRUE(text) << why;
  MeterList list;
  // Reading the text back shows that the writer keeps the parser's rules, such as one name per
  // meter on a bus.
  auto err = parse(*text, list);
  ASSERT_FALSE(err) << *err << "\n" << *text;
  ASSERT_EQ(list.buses.size(), 1u);
  EXPECT_EQ(list.buses[0].port, "tcp://gw:2001");
  const auto &m = list.buses[0].meters;
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].name, "12345678AD100104");
  EXPECT_TRUE(m[0].address.secondary);
  // The find's separate rate is not carried over to the meter: 0 means that the address has no @
  // part. The next find has its rate in the address, 8@9600, and keeps it, while its name is just
  // 8.
  EXPECT_EQ(m[0].address.rate, 0u);
  EXPECT_EQ(m[1].name, "8");
  EXPECT_EQ(m[1].address.rate, 9600u);
  EXPECT_EQ(m[2].address.primary, 5);
  // The repeated address gets -2 at its name, since the parser refuses two meters of one name on a
  // bus.
  EXPECT_EQ(m[3].name, "12345678AD100104-2");
  EXPECT_EQ(m[0].intervalMicros, 900'000'000);
  // What the search learned of a meter goes into a comment line, which the parser skips.
  EXPECT_NE(text->find("# manufacturer DEM, version 01, medium Heat (outlet)\n"),
            std::string::npos);

  std::istringstream bad("{\"address\":\"1\"}\nnot json\n");
  EXPECT_FALSE(meterListFromSearch(bad, o, &why));
  EXPECT_EQ(why.substr(0, 29), "line 2: no find of a search (");
  // Empty input is an error too, as a list without meters would be of no use to the caller.
  std::istringstream empty("");
  EXPECT_FALSE(meterListFromSearch(empty, o, &why));
  EXPECT_EQ(why, "no finds in the input");
}

TEST(JsonNode, NumbersAndTextsPassThroughUnchanged) {
  const std::string text =
      R"({"a":[1,-0.001,1.5e42,12345678901234567890123],"s":"\u00b0C \"q\" \\ \n","t":true,"n":null,"o":{}})";
  auto v = parseJson(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"a":[1,-0.001,1.5e42,12345678901234567890123],"s":"°C \"q\" \\ \n",)"
                       R"("t":true,"n":null,"o":{}})");
  EXPECT_EQ(v->find("s")->text(), "°C \"q\" \\ \n");
  EXPECT_EQ(v->find("a")->items()[0].integer(), 1);
  // The number is kept as text; only the conversion to an integer reports that there is no value.
  EXPECT_FALSE(v->find("a")->items()[3].integer()); // does not fit
  // In turn: nothing at all, an open object, a comma before the bracket, a missing colon, a
  // leading zero, a bare control character, a cut word, two values, and an escape JSON does not
  // have.
  for (const char *bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "\"\x01\"", "tru", "1 2", "\"\\x\""})
    EXPECT_FALSE(parseJson(bad)) << bad;
  // The brackets match, so this is refused for its depth of 100 alone; a limit keeps nested input
  // from using up the stack.
  EXPECT_FALSE(parseJson(std::string(100, '[') + std::string(100, ']')));
}

} // namespace
} // namespace mbus

// The bus a telegram log saw: what each slave answered, at which rate, with
// which faults, as a bus file the simulator takes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "link/frames.h"
#include "link/telegram_log.h"
#include "sim/bus_file.h"
#include "sim/log_bus.h"

namespace mbus::sim {
namespace {

Telegram shortFrame(uint8_t c, uint8_t a) {
  Telegram t;
  buildShortFrame(t, c, a);
  return t;
}

// An RSP_UD of address a: header of identification number id (BCD digits,
// least significant byte first) and the records.
Telegram answer(uint8_t a, uint8_t id, std::vector<uint8_t> records, uint8_t ci = 0x72) {
  std::vector<uint8_t> d = {id, 0x00, 0x00, 0x10, 0xAD, 0x10, 0x01, 0x04, 0x01, 0x00, 0x00, 0x00};
  if (ci == 0x71)
    d = {};
  d.insert(d.end(), records.begin(), records.end());
  Telegram t;
  for (uint8_t b : {uint8_t(0x68), uint8_t(d.size() + 3), uint8_t(d.size() + 3), uint8_t(0x68),
                    uint8_t(0x08), a, ci})
    t.append(b);
  uint8_t cs = uint8_t(0x08 + a + ci);
  for (uint8_t b : d) {
    t.append(b);
    cs = uint8_t(cs + b);
  }
  t.append(cs);
  t.append(0x16);
  return t;
}

Telegram garbled(Telegram t) {
  t.bytes[t.length - 2] ^= 1;
  return t;
}

Telegram cut(Telegram t, int n) {
  t.length = static_cast<uint16_t>(n);
  return t;
}

const std::vector<uint8_t> kEnergy = {0x04, 0x06, 0x39, 0x30, 0x00, 0x00};
const std::vector<uint8_t> kMore = {0x04, 0x06, 0x01, 0x00, 0x00, 0x00, 0x1F};
const std::vector<uint8_t> kVolume = {0x04, 0x13, 0x02, 0x00, 0x00, 0x00};

TEST(BusFromLog, SlavesRatesChainsAndFaults) {
  const DateTime when{2026, 12, 25, 12, 0, 0};
  const Telegram none;
  std::string text;
  auto add = [&](const Telegram &tx, const Telegram &rx) { text += formatLogEntry(tx, rx, when); };
  // A Slave Search at two rates: slave 1 answers the first primary scan,
  // slave 2 the second.
  add(shortFrame(0x40, 253), none);
  add(shortFrame(0x40, 255), none);
  add(shortFrame(0x7B, 1), answer(1, 0x11, kEnergy));
  add(shortFrame(0x7B, 2), none);
  add(shortFrame(0x40, 255), none);
  add(shortFrame(0x7B, 1), none);
  add(shortFrame(0x7B, 2), answer(2, 0x22, kEnergy));
  // Slave 1 garbles one answer of three; slave 3 breaks one off after 10
  // bytes; slave 2 has an alarm.
  add(shortFrame(0x5B, 1), garbled(answer(1, 0x11, kEnergy)));
  add(shortFrame(0x5B, 1), answer(1, 0x11, kEnergy));
  add(shortFrame(0x7B, 3), cut(answer(3, 0x33, kEnergy), 10));
  add(shortFrame(0x7B, 3), answer(3, 0x33, kEnergy));
  add(shortFrame(0x7A, 2), answer(2, 0, {0x04}, 0x71));
  // Slave 4 in two telegrams: FCB toggled brings the second, a repeat of
  // that FCB the same one again.
  add(shortFrame(0x7B, 4), answer(4, 0x44, kMore));
  add(shortFrame(0x5B, 4), answer(4, 0x44, kVolume));
  add(shortFrame(0x5B, 4), answer(4, 0x44, kVolume));
  // Slave 5 says more follow, but the log never asks for them.
  add(shortFrame(0x7B, 5), answer(5, 0x55, kMore));
  // Slave 6's answer passes the frame check but ends in a DIF without VIF:
  // no bus file can hold it.
  add(shortFrame(0x7B, 6), answer(6, 0x66, {0x04}));

  LogBusOptions options;
  options.searchRates = {2400, 9600};
  std::string why;
  const auto bus = busFileFromLog(readTelegramLog(text), options, why);
  ASSERT_TRUE(bus) << why;
  BusDescription desc;
  std::istringstream in(*bus);
  ASSERT_EQ(parseBusFile(in, "log", desc), std::nullopt) << *bus;
  ASSERT_EQ(desc.slaves.size(), 5u) << *bus;
  const SlaveDescription &s1 = desc.slaves[0], &s2 = desc.slaves[1], &s3 = desc.slaves[2],
                         &s4 = desc.slaves[3], &s5 = desc.slaves[4];
  EXPECT_EQ(s1.primary, 1);
  EXPECT_EQ(s1.baud, 2400u);
  EXPECT_EQ(s1.garble, 3);
  EXPECT_EQ(s2.baud, 9600u);
  ASSERT_TRUE(s2.alarm);
  EXPECT_EQ(*s2.alarm, 0x04);
  EXPECT_EQ(s3.pauseAfterByte, 10);
  EXPECT_GT(s3.pauseMicros, 0);
  EXPECT_EQ(s3.baud, 2400u) << "no search found it: the master's rate";
  ASSERT_EQ(s4.telegrams.size(), 2u);
  EXPECT_EQ(s4.telegrams[0].back(), 0x1F);
  EXPECT_EQ(s4.telegrams[1][12], 0x04);
  EXPECT_EQ(s4.telegrams[1][13], 0x13);
  ASSERT_EQ(s5.telegrams.size(), 1u);
  EXPECT_EQ(s5.telegrams[0].back(), 0x1F) << "served as it came";
  EXPECT_TRUE(s5.endless);
  EXPECT_FALSE(s4.endless);
  EXPECT_EQ(s1.telegrams[0],
            std::vector<uint8_t>({0x11, 0x00, 0x00, 0x10, 0xAD, 0x10, 0x01, 0x04, 0x01, 0x00, 0x00,
                                  0x00, 0x04, 0x06, 0x39, 0x30, 0x00, 0x00}));
  for (const char *comment :
       {"# Rate 9600 Bd: answered in primary scan 2 of a Slave Search",
        "# Secondary address 10000011 10AD 01 04", "# Alarm: the REQ_UD1 answer at line",
        "1 of its 3 answers had a wrong checksum", "broke off after 10 bytes",
        "ends with DIF 1Fh, but the log holds no telegram after it: the chain starts again",
        "# Address 6 left out: the simulator refuses its answer (data: byte 13: record without "
        "VIF)"})
    EXPECT_NE(bus->find(comment), std::string::npos) << comment << "\n" << *bus;

  // A log in which nobody answered gives no bus.
  std::string silent = formatLogEntry(shortFrame(0x7B, 1), none, when);
  EXPECT_FALSE(busFileFromLog(readTelegramLog(silent), options, why));
  EXPECT_NE(why.find("no slave"), std::string::npos);
}

} // namespace
} // namespace mbus::sim

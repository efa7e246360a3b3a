/*
 * Feeds bus description texts to the parser and compares either the filled BusDescription or the
 * error text. Texts in memory go through parseText and show the syntax and the checks on values;
 * real files go through loadBusFile and show what is refused for its path, size or content. Both
 * calls give an empty optional on success and a message otherwise. The wording counts: a changed
 * message or a shifted line number fails a test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <sstream>
#include <string>

#include "sim/bus_file.h"

namespace mbus::sim {
namespace {

std::optional<std::string> parseText(const std::string &text, BusDescription &desc) {
  std::istringstream in(text);
  return parseBusFile(in, "b.bus", desc);
}

// The text mixes spellings that must read alike: CR LF and LF line ends, keys in capitals, 76h and
// plain 73, comments after a section or a value. The second slave leaves most keys out to show the
// defaults.
TEST(BusFile, ReadsEveryKey) {
  BusDescription desc;
  auto error = parseText("# a bus\r\n"
                         "ECHO = yes\n"
                         "latency = 16\n"
                         "fifo = 8\n"
                         "drain = Early\n"
                         "\n"
                         "[slave]   # first\n"
                         "Name = meter # one\n"
                         "primary = 250\n"
                         "baud = 9600\n"
                         "ci = 76h\n"
                         "data = 00 00 00 01 AD 10 01 04 05 00 00 00 1F\n"
                         "data2 = 00 00 00 01 AD 10 01 04 05 00 00 00\n"
                         "  04 13 01 02 03 04\n"
                         "fab = 01234567\n"
                         "alarm = 0A\n"
                         "silent = no\n"
                         "delay = 40\n"
                         "garble = 3\n"
                         "pause = 4:18.33\n"
                         "[slave]\n"
                         "data = 01 00 00 00 05 00 29 00 01 00 00 00 02 00 00 00\n"
                         "ci = 73\n",
                         desc);
  ASSERT_FALSE(error) << *error;
  EXPECT_TRUE(desc.echo);
  EXPECT_EQ(desc.latencyMs, 16);
  EXPECT_EQ(desc.fifo, 8);
  EXPECT_TRUE(desc.earlyDrain);
  ASSERT_EQ(desc.slaves.size(), 2u);
  const SlaveDescription &s = desc.slaves[0];
  EXPECT_EQ(s.name, "meter");
  EXPECT_EQ(s.line, 7);
  EXPECT_EQ(s.primary, 250);
  EXPECT_EQ(s.baud, 9600u);
  EXPECT_EQ(s.ci, 0x76);
  ASSERT_EQ(s.telegrams.size(), 2u);
  // data2 gives the 12 header bytes and the indented line after it 6 more, 12 + 6 = 18.
  EXPECT_EQ(s.telegrams[1].size(), 18u) << "continuation line appended";
  EXPECT_EQ(s.fab, 0x01234567u);
  EXPECT_EQ(s.alarm, 0x0A);
  EXPECT_EQ(s.delayMs, 40);
  EXPECT_EQ(s.garble, 3);
  EXPECT_EQ(s.pauseAfterByte, 4);
  EXPECT_EQ(s.pauseMicros, 18330);
  const SlaveDescription &d = desc.slaves[1];
  EXPECT_EQ(d.primary, 0);
  EXPECT_EQ(d.baud, 2400u);
  // ci comes after data in this section, yet the 16 bytes must be taken as the fixed structure.
  // Data can therefore be judged only once the section's ci is known.
  EXPECT_EQ(d.ci, 0x73);
  EXPECT_FALSE(d.alarm);
  EXPECT_FALSE(d.delayMs);
}

TEST(BusFile, BadFilesNameTheLineAndTheReason) {
  const std::string ok = "data = 01 00 00 00 AD 10 01 04 00 00 00 00\n";
  struct Case {
    std::string text;
    std::string message;
  };
  // A bad key or value is reported at its own line, a rule on the telegrams at the data line, and
  // missing data or data2 at the [slave] line. Record positions count from 1 with the header
  // included, so the first record byte is byte 13. The run of 253 * 3 = 759 digits makes 379 whole
  // bytes.
  const Case cases[] = {
      {"primary = 1\n", "b.bus:1: \"primary\" outside a [slave] section"},
      {"echo = maybe\n", "b.bus:1: echo: yes or no expected"},
      {"latency = 1001\n", "b.bus:1: latency: milliseconds 0 to 1000 expected"},
      {"drain = soon\n", "b.bus:1: drain: early or exact expected"},
      {"[slave]\n" + ok + "latency = 5\n", "b.bus:3: latency is a bus option"},
      {"[master]\n", "b.bus:1: unknown section [master]"},
      {"[slave]\n" + ok + "colour = red\n", "b.bus:3: unknown key \"colour\""},
      {"[slave]\n" + ok + "just words\n", "b.bus:3: key = value expected"},
      {"[slave]\n" + ok + "primary = 251\n", "b.bus:3: primary: 0 to 250 expected"},
      {"[slave]\n" + ok + "primary = 1\nprimary = 2\n", "b.bus:4: \"primary\" given twice"},
      {"[slave]\n" + ok + "baud = 2500\n", "b.bus:3: baud: one of 300"},
      {"[slave]\n" + ok + "ci = 7G\n", "b.bus:3: ci: a hexadecimal byte expected"},
      {"[slave]\nci = 7A\n" + ok + "data2 = 01\n",
       "b.bus:3: a slave with another CI-field than 72, 76, 73 or 77 has one telegram"},
      {"[slave]\n" + ok + "endless = yes\n",
       "b.bus:2: data: an endless slave ends its last telegram with DIF 1F too"},
      {"[slave]\n" + ok + "cut = 0\n", "b.bus:3: cut: a telegram number of at least 1"},
      {"[slave]\n" + ok + "fab = 1234\n", "b.bus:3: fab: 8 decimal digits"},
      {"[slave]\n" + ok + "alarm = 100\n", "b.bus:3: alarm: a hexadecimal byte"},
      {"[slave]\n" + ok + "pause = 3\n", "b.bus:3: pause: BYTE:MS expected"},
      {"[slave]\n" + ok + "pause = 3:1.2345\n", "b.bus:3: pause: BYTE:MS expected"},
      {"[slave]\n" + ok + "pause = 3:60000.5\n", "b.bus:3: pause: BYTE:MS expected"},
      {"fifo = 65\n[slave]\n" + ok, "b.bus:1: fifo: a trigger of 0 to 64 bytes expected"},
      {"[slave]\n" + ok + "garble = 0\n", "b.bus:3: garble: a count"},
      {"[slave]\n" + ok + "key = 0011\n", "b.bus:3: key: 32 hexadecimal digits expected"},
      {"[slave]\n" + ok + "echo = yes\n", "b.bus:3: echo is a bus option"},
      {"[slave]\nprimary = 3\n[slave]\n" + ok, "b.bus:1: slave without data"},
      {"[slave]\ndata = 01 00 00\n", "b.bus:2: data: the header has 12 bytes, got 3"},
      {"[slave]\ndata = 0A 00 00 00 AD 10 01 04 00 00 00 00\n",
       "b.bus:2: data: identification number is not BCD"},
      {"[slave]\ndata = 01 00 00 00 AD 10 01 04 00 00 00 00 04 13 01\n",
       "b.bus:2: data: byte 13: value runs past the end of the data"},
      {"[slave]\ndata = 01 00 00 00 AD 10 01 04 00 00 00 00 84\n",
       "b.bus:2: data: byte 13: record cut off in its DIFE chain"},
      {"[slave]\n" + ok + "data3 = 01 00 00 00 AD 10 01 04 00 00 00 00\n",
       "b.bus:1: data2 missing before data3"},
      {"[slave]\n" + ok + "data2 = 01 00 00 00 AD 10 01 04 00 00 00 00\n",
       "b.bus:2: data: a telegram followed by data2 must end with DIF 1F"},
      {"[slave]\ndata = 01 00 00 00 AD 10 01 04 00 00 00 00 1F\n",
       "b.bus:2: data: DIF 1F announces a further telegram that is missing"},
      {"[slave]\nci = 73\ndata = 01 00 00 00 AD 10\n",
       "b.bus:3: data: the fixed structure has 16 bytes, not 6"},
      {"[slave]\ndata = " + std::string(253 * 3, '0') + "\n",
       "b.bus:2: data: 379 bytes, a telegram holds at most 252"},
  };
  for (const auto &c : cases) {
    BusDescription desc;
    auto error = parseText(c.text, desc);
    ASSERT_TRUE(error) << c.text;
    // rfind from position 0 can match only at the start, so this is a prefix test. Some expected
    // messages, such as the one for baud, give just the beginning.
    EXPECT_EQ(error->rfind(c.message, 0), 0u) << "got: " << *error << "\nfor:\n" << c.text;
  }
}

TEST(BusFile, RefusesFilesThatDescribeNoBus) {
  namespace fs = std::filesystem;
  const std::string tag = std::to_string(getpid());
  const fs::path dir = fs::temp_directory_path() / ("bus_file_test_" + tag);
  fs::create_directories(dir);
  auto write = [&](const std::string &name, const std::string &text) {
    const fs::path p = dir / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the byte count equal to the text's length.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  };
  const std::string empty = write("empty.bus", "");
  const std::string noSlave = write("noslave.bus", "# only a comment\necho = 1\n");
  // One byte over the limit, and all of it a single comment, so the size must be the reason given
  // and not the lack of a slave.
  const std::string big = write("big.bus", std::string(kMaxBusFileBytes + 1, '#'));
  const std::string good =
      write("good.bus", "[slave]\nprimary = 1\ndata = 78 56 34 12 AD 10 01 04 01 00 00 00\n");
  // /dev/zero never ends and has no useful size to ask for beforehand, so the limit has to hold
  // while reading. The empty file and the one without a slave get different messages.
  struct Case {
    std::string path, message;
  } cases[] = {
      {"/nonexistent/x.bus", "/nonexistent/x.bus: No such file or directory"},
      {dir.string(), dir.string() + ": Is a directory"},
      {empty, empty + ": empty; a bus file describes at least one [slave]"},
      {noSlave, noSlave + ": no [slave] section; a bus file describes at least one [slave]"},
      {big, big + ": larger than 1048576 bytes; a bus file is at most that long"},
      {"/dev/zero", "/dev/zero: larger than 1048576 bytes; a bus file is at most that long"},
  };
  for (const Case &c : cases) {
    BusDescription desc;
    auto error = loadBusFile(c.path, desc);
    ASSERT_TRUE(error) << c.path;
    EXPECT_EQ(*error, c.message);
  }
  BusDescription desc;
  EXPECT_FALSE(loadBusFile(good, desc));
  EXPECT_EQ(desc.slaves.size(), 1u);
  fs::remove_all(dir);
}

} // namespace
} // namespace mbus::sim

// Reading MBUS.LOG back: the entries the writer makes, the exchanges they
// form, and the messages for logs that cannot be read whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frames.h"
#include "link/telegram_log.h"

namespace mbus {
namespace {

// Takes the bytes exactly as given and computes no checksum, so a test can build damaged frames as
// easily as good ones.
Telegram bytes(std::initializer_list<uint8_t> b) {
  Telegram t;
  for (uint8_t x : b)
    t.append(x);
  return t;
}

// Test data whose values step by 7 modulo 256. As 7 is odd, no value repeats within 256 bytes, so
// swapped or shifted lines of 26 bytes do not compare equal.
Telegram counting(int n) {
  Telegram t;
  for (int i = 0; i < n; ++i)
    t.append(static_cast<uint8_t>(i * 7));
  return t;
}

// An entry written with this time carries 22:45:14, not 15, in its text; the expectations and the
// hand-written entries below use that form.
const DateTime kWhen{2026, 12, 25, 22, 45, 15};

TEST(TelegramLogRead, GivesBackWhatTheWriterWrote) {
  // Byte counts around the 26-byte line: 0 and 26 end in an empty line.
  const std::vector<int> sizes = {0, 1, 5, 25, 26, 27, 52, 53, 261};
  std::string text;
  for (int n : sizes) {
    // The request's length is derived from the answer's and is at least 5, for example 5 for 0 and
    // 66 for 261. The comparison below rebuilds both telegrams with the same formula, so the two
    // places must change together.
    text += formatLogEntry(counting(n % 200 + 5), counting(n), kWhen);
    // A decoded readout (Lay7Prot) between entries is passed over.
    text += " State : 00\r\n    ID : 12345678\r\n\r\n\r\n";
  }
  const TelegramLog log = readTelegramLog(text);
  ASSERT_EQ(log.format, LogFormat::log);
  EXPECT_TRUE(log.problems.empty());
  ASSERT_EQ(log.entries.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const LogEntry &e = log.entries[i];
    const Telegram tx = counting(sizes[i] % 200 + 5), rx = counting(sizes[i]);
    EXPECT_EQ(e.tx.length, tx.length) << sizes[i];
    EXPECT_EQ(e.rx.length, rx.length) << sizes[i];
    EXPECT_TRUE(std::equal(rx.bytes.begin(), rx.bytes.begin() + rx.length, e.rx.bytes.begin()));
    EXPECT_TRUE(std::equal(tx.bytes.begin(), tx.bytes.begin() + tx.length, e.tx.bytes.begin()));
    EXPECT_EQ(e.date, "25.12.2026");
    EXPECT_EQ(e.time, "22:45:14");
  }
  // Line numbers count from 1, as in the messages about damaged entries.
  EXPECT_EQ(log.entries[0].line, 1);
  // LF line ends read the same.
  std::string lf;
  for (char c : text)
    if (c != '\r')
      lf += c;
  EXPECT_EQ(readTelegramLog(lf).entries.size(), sizes.size());
}

TEST(TelegramLogRead, LogsThatCannotBeReadWhole) {
  const std::string one =
      formatLogEntry(bytes({0x10, 0x7B, 0x01, 0x7C, 0x16}), bytes({0xE5}), kWhen); // 5 lines
  // The 60 answer bytes fill lines of 26, 26 and 8, so cutting 40 characters off the end tears the
  // entry within the answer, after its header promised all 60.
  const std::string big = formatLogEntry(counting(5), counting(60), kWhen);
  struct Case {
    const char *what;
    std::string text;
    LogFormat format;
    size_t entries;
    std::string problem; // part of the one message
  } cases[] = {
      {"empty", "", LogFormat::empty, 0, "empty"},
      {"blank lines only", "\r\n   \r\n", LogFormat::empty, 0, "empty"},
      {"another program's log", "SEND: 10 5B 01 5C 16\nRECV: E5\n", LogFormat::foreign, 0,
       "not a telegram log: line 1"},
      {"torn in the answer's bytes", one + big.substr(0, big.size() - 40), LogFormat::log, 1,
       "entry at line 6: the log ends inside this entry"},
      {"torn before the answer", one + "Transmit-Buffer (5 Byte):    25.12.2026 22:45:14\r\n10 ",
       LogFormat::log, 1, "entry at line 6: the log ends"},
      {"a damaged entry between whole ones",
       one + "Transmit-Buffer (5 Byte):    25.12.2026 22:45:14\r\n10 7B 01\r\n" +
           "Receive-Buffer (0 Byte):\r\n\r\n\r\n" + one,
       LogFormat::log, 2, "entry at line 6: line 7 holds fewer bytes"},
      {"a byte that is no hexadecimal pair",
       one + "Transmit-Buffer (2 Byte):    x\r\n1G 16 \r\n" + one, LogFormat::log, 2,
       "line 7 is not a line of hexadecimal bytes"},
  };
  // Each bad log gives exactly one message, however much of it is unusable. A damaged entry is
  // left out as a whole, and reading resumes at the next header: the cases with a bad entry
  // between two good ones still yield 2 entries.
  for (const auto &c : cases) {
    const TelegramLog log = readTelegramLog(c.text);
    EXPECT_EQ(log.format, c.format) << c.what;
    EXPECT_EQ(log.entries.size(), c.entries) << c.what;
    ASSERT_EQ(log.problems.size(), 1u) << c.what;
    EXPECT_NE(log.problems[0].text.find(c.problem), std::string::npos)
        << c.what << ": " << log.problems[0].text;
  }
  // Leading blank lines are passed over and a header cut short still counts, so a log torn in its
  // very first line is recognised as one. Bare telegram bytes are not.
  EXPECT_TRUE(looksLikeTelegramLog("\r\nTransmit-Buffer (5 Byte):"));
  EXPECT_TRUE(looksLikeTelegramLog("Transmit-Buf"));
  EXPECT_FALSE(looksLikeTelegramLog("68 03 03 68"));
}

// A repeated request counts as a further try until a sound answer has come or three tries are used
// up; after either, the same request opens a new exchange, as does a different request.
TEST(TelegramLogRead, TriesGroupIntoExchanges) {
  const Telegram req1 = bytes({0x10, 0x7B, 0x01, 0x7C, 0x16});
  const Telegram req2 = bytes({0x10, 0x7B, 0x02, 0x7D, 0x16});
  const Telegram nke = bytes({0x10, 0x40, 0xFF, 0x3F, 0x16});
  const Telegram none;
  const Telegram answer = bytes({0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16});
  // The checksum is the sum 08h + 01h + 72h = 7Bh, so 7Ch makes this a frame with the right shape
  // and a wrong checksum.
  const Telegram garbled = bytes({0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7C, 0x16});
  std::string text;
  auto add = [&](const Telegram &tx, const Telegram &rx) { text += formatLogEntry(tx, rx, kWhen); };
  add(nke, none);  // 1: a broadcast, one try
  add(req1, none); // 2: TimeOut, garbled, answer: three tries
  add(req1, garbled);
  add(req1, answer);
  add(req1, answer); // 3: a new read after the answer
  add(req2, none);   // 4: three tries without an answer ...
  add(req2, none);
  add(req2, none);
  add(req2, none); // 5: ... and the next read of the same address
  const TelegramLog log = readTelegramLog(text);
  const std::vector<LogExchange> xs = groupExchanges(log.entries);
  ASSERT_EQ(xs.size(), 5u);
  const std::vector<size_t> tries = {1, 3, 1, 3, 1};
  for (size_t i = 0; i < xs.size(); ++i)
    EXPECT_EQ(xs[i].tries.size(), tries[i]) << i;
  EXPECT_EQ(xs[0].request, Request::SndNke);
  EXPECT_EQ(xs[0].address, 255);
  EXPECT_EQ(xs[1].request, Request::ReqUd2);
  // The garbled frame is still classed as RSP_UD; only its frame errors tell it from a good
  // answer. Whoever decides that an exchange is finished must look at both.
  EXPECT_EQ(xs[1].tries[1].kind, AnswerKind::RSP_UD);
  EXPECT_EQ(xs[1].tries[1].frameErrors, frameerr::WrongChecksum);
  EXPECT_EQ(xs[1].tries[2].number, 3);
  LogSummary summary;
  for (const LogExchange &x : xs)
    addToSummary(summary, x);
  // The summary is kept by address. Address 1 has two exchanges with 3 + 1 tries: one time-out and
  // three RSP_UD, among them the garbled one, which is also counted as a frame error. Address 2
  // has 3 + 1 tries as well.
  EXPECT_EQ(summary[1].requests, 2);
  EXPECT_EQ(summary[1].tries, 4);
  EXPECT_EQ(summary[1].answers[size_t(AnswerKind::RSP_UD)], 3);
  EXPECT_EQ(summary[1].answers[size_t(AnswerKind::TimeOut)], 1);
  EXPECT_EQ(summary[1].frameErrors, 1);
  EXPECT_EQ(summary[2].requests, 2);
  EXPECT_EQ(summary[2].tries, 4);
}

} // namespace
} // namespace mbus

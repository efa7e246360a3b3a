/*
 * Runs the request functions against a fake line and a virtual clock, and checks what they leave
 * behind: the bytes sent, the log, the frame count bits (FCB) and the elapsed time. A test queues
 * answers on the line, or none for a silent slave, then calls a request function, which goes
 * through Link and LineTiming to the port and repeats the request until an answer ends it or the
 * tries run out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/text_output.h"
#include "link/line_timing.h"
#include "link/serial_port.h"
#include "link/transactions.h"
#include "support/fake_keys.h"
#include "support/fake_line.h"
#include "support/virtual_clock.h"

namespace mbus {
namespace {

using testing::Reply;

// The protocol core on the fake line, in a scratch directory for the log.
class Transactions : public ::testing::Test {
protected:
  Transactions() {
    dir_ = std::filesystem::temp_directory_path() /
           ("mbus-tx-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    port.openPort(1, 2400, 'E', 8, 1);
    timing.setBaudRate(2400);
    // The number of tries is read from the state, not from Config, so a test can change it for its
    // own requests.
    state.triesInForce = config.Tries;
  }
  ~Transactions() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  // Request frames the master sent (runs of 55h bytes left out).
  std::vector<std::vector<uint8_t>> requests() const {
    std::vector<std::vector<uint8_t>> frames;
    const auto &sent = line.sent();
    for (size_t i = 0; i < sent.size();) {
      uint8_t b = sent[i].value;
      // A short frame has 5 bytes, a long one its length byte plus 6: 68 03 03 68 08 01 72 7B 16
      // has 3 + 6 = 9. Stepping over whole frames keeps a 10h or 68h inside one from being taken
      // as a start.
      size_t n = b == 0x10 ? 5 : b == 0x68 && i + 1 < sent.size() ? sent[i + 1].value + 6u : 1;
      if (b == 0x10 || b == 0x68) {
        std::vector<uint8_t> f;
        for (size_t k = i; k < i + n && k < sent.size(); ++k)
          f.push_back(sent[k].value);
        frames.push_back(f);
      }
      i += n;
    }
    return frames;
  }
  // Counts the starts of runs of 55h sent without parity; the parity tells them from a 55h inside
  // a frame, which goes out with even parity. Two runs with no other byte between them count as
  // one.
  int bursts() const {
    int n = 0;
    for (size_t i = 0; i < line.sent().size(); ++i)
      if (line.sent()[i].value == 0x55 && line.sent()[i].settings.parity == Parity::None &&
          (i == 0 || line.sent()[i - 1].value != 0x55))
        ++n;
    return n;
  }
  int logEntries() const {
    std::ifstream in("MBUS.LOG");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    int n = 0;
    for (size_t p = 0; (p = text.find("Transmit-Buffer", p)) != std::string::npos; ++p)
      ++n;
    return n;
  }

  std::filesystem::path dir_, old_;
  // The order of these members matters: they are constructed from top to bottom, and the later
  // ones are given the earlier ones, from the clock down to the link.
  testing::VirtualClock clock;
  testing::FakeKeys keys{clock};
  testing::FakeLine line{clock};
  Config config;
  LinkState state;
  SerialPort port{line.factory(), config};
  StringOutput out;
  LineTiming timing{config, state, port, clock, keys, out};
  Link link{config, state, timing, clock, out};
};

const std::vector<uint8_t> kRspUd = {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16};
const std::vector<uint8_t> kRspUdBadSum = {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7C, 0x16};

TEST_F(Transactions, SilentSlaveCostsEveryTryWithPauseAndLogEntry) {
  int64_t start = clock.nowMicros();
  EXPECT_EQ(requestUd2(link, 1), AnswerKind::TimeOut);
  EXPECT_EQ(answerText(state, AnswerKind::TimeOut), "TimeOut [3 trie(s)]");
  auto frames = requests();
  ASSERT_EQ(frames.size(), 3u);
  for (const auto &f : frames) // the same FCB on every try
    EXPECT_EQ(f, (std::vector<uint8_t>{0x10, 0x7B, 0x01, 0x7C, 0x16}));
  EXPECT_EQ(logEntries(), 3);
  // Each try: about 23 ms sending, 138 ms answer time, 20 ms pause.
  int64_t elapsed = clock.nowMicros() - start;
  // Five characters of 11 bits at 2400 Bd take 22.9 ms. Three tries must therefore last between
  // 542.7 and 560.7 ms.
  EXPECT_GT(elapsed, 3 * (22900 + 138000 + 20000));
  EXPECT_LT(elapsed, 3 * (22900 + 140000 + 21000 + 3000));
  // No valid answer came, so the bit keeps its value and the next request would carry the same
  // one.
  EXPECT_EQ(state.fcb.fcbRequest[1], 1);
}

TEST_F(Transactions, BadChecksumThenGoodAnswerTogglesFcbOnce) {
  line.answerNextFrame(Reply().pause(2000).bytes(kRspUdBadSum));
  line.answerNextFrame(Reply().pause(2000).bytes(kRspUd));
  EXPECT_EQ(requestUd2(link, 1), AnswerKind::RSP_UD);
  EXPECT_EQ(state.frameErrors, 0);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(state.fcb.fcbRequest[1], 0);
  // No answer is queued, so this request times out; it is sent for its control byte, where the
  // toggled FCB turns 7Bh into 5Bh (bit 20h cleared).
  requestUd2(link, 1);
  EXPECT_EQ(requests().back()[1], 0x5B);
}

struct StopCase {
  const char *what;
  std::vector<uint8_t> answer;
  bool ud1; // REQ_UD1 instead of SND_UD
  AnswerKind kind;
  // Requests expected on the line: 1 where the answer ends the tries, 3 where it does not and all
  // are used up.
  size_t tries;
  bool fcbToggled;
};

TEST_F(Transactions, StopKindsAndFcbUpdates) {
  const StopCase cases[] = {
      {"SND_UD answered CON_NAK",
       {0x10, 0x01 | 0x10, 0x05, 0x16, 0x16},
       false,
       AnswerKind::CON_NAK,
       1,
       false},
      {"SND_UD answered RSP_UD", kRspUd, false, AnswerKind::RSP_UD, 3, false},
      {"SND_UD answered E5", {0xE5}, false, AnswerKind::E5, 1, true},
      {"REQ_UD1 answered E5", {0xE5}, true, AnswerKind::E5, 1, true},
      {"REQ_UD1 answered RSP_AD2",
       {0x10, 0x0F, 0x05, 0x14, 0x16},
       true,
       AnswerKind::RSP_AD2,
       1,
       false},
  };
  for (const auto &c : cases) {
    line.clearSent();
    resetFcb(state.fcb, 5);
    // One answer for each possible try, as a kind that does not end the tries needs all three.
    for (int i = 0; i < 3; ++i)
      line.answerNextFrame(Reply().pause(3000).bytes(c.answer));
    AnswerKind kind = c.ud1 ? requestUd1(link, 5) : sendControlFrame(link, 5, 0x51);
    EXPECT_EQ(kind, c.kind) << c.what;
    EXPECT_EQ(requests().size(), c.tries) << c.what;
    // Requests and sends keep separate bits for a slave, so the case looks at the table its
    // function uses.
    auto &table = c.ud1 ? state.fcb.fcbRequest : state.fcb.fcbSend;
    EXPECT_EQ(table[5], c.fcbToggled ? 0 : 1) << c.what;
    // An answer left in the queue would be taken by the next case. Address 9 is used so that the
    // bits of slave 5 stay untouched.
    while (line.answersQueued() > 0) { // drop what this case did not use
      line.clearSent();
      requestUd2(link, 9);
    }
  }
}

TEST_F(Transactions, ResynchronisesBeforeTriesBeyondTriesNoSync) {
  // The first try goes out without a burst; the second and the third each get one, which makes
  // two.
  config.TriesNoSync = 1;
  requestUd2(link, 1);
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_EQ(bursts(), 2);
  // The first bytes on the line are the first request, not a burst.
  EXPECT_EQ(line.sent().front().value, 0x10);
}

TEST_F(Transactions, TestAddressIsAnsweredByTheFileButStillResynchronises) {
  std::ofstream("TEST.DAT") << "E5\n";
  // With 0 even the first try is preceded by a burst. The E5 from the file ends the tries after
  // that one, so there is one burst and one log entry, but no request frame.
  config.TriesNoSync = 0;
  EXPECT_EQ(requestUd2(link, 252), AnswerKind::E5);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(bursts(), 1);
  EXPECT_EQ(logEntries(), 1);
}

TEST_F(Transactions, SndNkeBroadcastResetsFcbOfAllSlaves) {
  state.fcb.fcbRequest[7] = 0;
  state.triesInForce = 1;
  // Nobody answers the broadcast, yet the bit of slave 7 goes back to 1: the reset does not depend
  // on an answer. The checksum is the low byte of 40h + FFh = 13Fh.
  EXPECT_EQ(sendNke(link, 255), AnswerKind::TimeOut);
  EXPECT_EQ(answerText(state, AnswerKind::TimeOut), "TimeOut [1 trie(s)]");
  EXPECT_EQ(state.fcb.fcbRequest[7], 1);
  EXPECT_EQ(requests().front(), (std::vector<uint8_t>{0x10, 0x40, 0xFF, 0x3F, 0x16}));
}

} // namespace
} // namespace mbus

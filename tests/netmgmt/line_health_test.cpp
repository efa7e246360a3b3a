// The health of the line on the in-process bus and the virtual clock, where
// every time is exact: the answer time and the gap inside an answer, the
// echo of the converter, tries and errors of a garbling slave and of an
// address nobody answers, and the row of the table.
#include "netmgmt/line_health.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netmgmt/net_fixture.h"
#include "support/app_fixture.h"

namespace mbus {
namespace {

using testing::AppFixture;

constexpr int64_t kChar2400 = 4583; // 11 bit times at 2400 Bd

// Slave 1 answers after 30 ms and pauses 10 ms after its fifth byte; slave 2
// garbles every second RSP_UD; nobody answers at 3. The converter echoes.
const std::string kBus =
    "echo = yes\n" +
    testing::variableSlave(1, "11111111", "04 06 01 00 00 00", "delay = 30\npause = 5:10\n") +
    testing::variableSlave(2, "22222222", "04 06 02 00 00 00", "garble = 2\n");

struct Health : ::testing::Test {
  Health() : app(kBus) { app.config.Protokoll = false; }
  SlaveHealth measure(uint8_t address, int readouts = 4) {
    HealthOptions options;
    options.readouts = readouts;
    SlaveHealth h;
    measureHealth(app.link, {false, address, {}}, options, h);
    EXPECT_EQ(app.link.tries, nullptr) << "the observer stays set";
    return h;
  }
  AppFixture app;
};

TEST_F(Health, AnswerTimeGapAndEchoOfAWholeAnswer) {
  const SlaveHealth h = measure(1);
  EXPECT_EQ(h.readouts, 4);
  EXPECT_EQ(h.clean, 4);
  // From the end of the REQ_UD2 to the first byte taken: the slave's delay
  // and the byte's own time on the wire.
  ASSERT_EQ(h.answerMicros.size(), 4u);
  for (int64_t t : h.answerMicros)
    EXPECT_EQ(t, 30000 + kChar2400);
  // The pause is shorter than the silence that ends a telegram: the answer
  // comes whole, with one gap of the pause and a character.
  ASSERT_EQ(h.largestGaps.size(), 4u); // an E5 alone has no gap
  EXPECT_EQ(spreadOf(h.largestGaps)->max, 10000 + kChar2400);
  // SND_NKE and REQ_UD2, one try each, and both came back from the converter.
  EXPECT_EQ(h.requests, 8);
  EXPECT_EQ(h.tries, 8);
  EXPECT_EQ(h.maxTries, 1);
  EXPECT_EQ(h.echoed, 8);
  EXPECT_EQ(h.echoBytes, 8u * 5);
  EXPECT_EQ(h.timeouts + h.checksumErrors + h.frameErrors + h.lineErrors + h.failed, 0);
  EXPECT_EQ(healthTableRow("1", h),
            "1                  4/4      34.6/ 34.6/ 34.6   8/8    0    0     0  yes    14.6");
}

TEST_F(Health, ErrorsAndTriesOfAGarblingSlave) {
  const SlaveHealth h = measure(2);
  // Every second RSP_UD has a wrong checksum; the next try brings a clean one.
  EXPECT_EQ(h.clean, 4);
  EXPECT_GT(h.checksumErrors, 0);
  EXPECT_EQ(h.retried, h.checksumErrors);
  EXPECT_EQ(h.tries, h.requests + h.checksumErrors);
  EXPECT_EQ(h.maxTries, 2);
  EXPECT_EQ(h.frameErrors, 0);
  EXPECT_EQ(h.failed, 0);
}

TEST_F(Health, AnAddressNobodyAnswers) {
  const SlaveHealth h = measure(3, 2);
  EXPECT_EQ(h.clean, 0);
  EXPECT_TRUE(h.answerMicros.empty());
  // SND_NKE and REQ_UD2 with three tries each, all of them time-outs; the
  // converter still echoes every request.
  EXPECT_EQ(h.requests, 4);
  EXPECT_EQ(h.tries, 12);
  EXPECT_EQ(h.timeouts, 12);
  EXPECT_EQ(h.failed, 4);
  EXPECT_EQ(h.echoed, 12);
  const std::string json = healthJson("3", h);
  EXPECT_NE(json.find("\"answerMs\":null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"echo\":{\"seen\":true,\"tries\":12,\"bytes\":60}"), std::string::npos)
      << json;
}

TEST(HealthSpread, MinMedianMax) {
  EXPECT_FALSE(spreadOf({}));
  const struct {
    std::vector<int64_t> values;
    int64_t min, median, max;
  } rows[] = {
      {{7}, 7, 7, 7},
      {{30, 10, 20}, 10, 20, 30},
      {{40, 10, 30, 20}, 10, 25, 40}, // an even count: the mean of the middle two
  };
  for (const auto &r : rows) {
    const auto s = spreadOf(r.values);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->min, r.min);
    EXPECT_EQ(s->median, r.median);
    EXPECT_EQ(s->max, r.max);
  }
}

} // namespace
} // namespace mbus

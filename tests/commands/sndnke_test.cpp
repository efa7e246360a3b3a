// The SND_NKE entry: the address prompt, the answer line and the error
// report.
#include "commands/sndnke_command.h"

#include <gtest/gtest.h>

#include "commands/command_helpers.h"

namespace mbus {
namespace {

using testing::AppFixture;
using testing::hexText;
using testing::longFrame;
using testing::Reply;
using Rows = std::vector<std::string>;

// The simulated bus has one slave, at primary address 1, so an entry that ends at address 1 gets
// E5 and one that ends at 0, 31 or 7 runs into the time-out.
const std::string kSlave1 = "[slave]\nprimary = 1\ndata = 78 56 34 12 AD 10 01 04 01 00 00 00\n";

TEST(SndNkeCommand, AddressEntryAndAnswerLine) {
  struct Case {
    uint8_t padr; // before the entry
    const char *typed;
    uint8_t address;
    const char *line;
  };
  for (const Case &c : {
           Case{1, "\r", 1, "  1:SND_NKE                      E5"}, // empty: PAdr kept
           Case{254, "1\r", 1, "  1:SND_NKE                      E5"},
           Case{1, "0\r", 0, "  0:SND_NKE                      TimeOut [3 trie(s)]"},
           Case{1, "$1F\r", 31, " 31:SND_NKE                      TimeOut [3 trie(s)]"},
       }) {
    AppFixture app(kSlave1);
    // Must be set before the command runs: a lone Enter takes its address from here, and the
    // entered address is expected back here afterwards.
    app.config.PAdr = c.padr;
    app.keys.type(c.typed);
    sndNkeCommand(app.session);
    EXPECT_EQ(app.outputRows(), Rows{c.line}) << c.typed;
    EXPECT_EQ(app.config.PAdr, c.address) << c.typed;
    // Short frame: start 10h, C-field 40h, address, checksum, stop 16h. The checksum is C-field
    // plus address, so 31 gives 40h + 1Fh = 5Fh. Only the first frame is compared, as a time-out
    // sends it again on each try.
    EXPECT_EQ(testing::sentFrames(app.line).front(),
              hexText({0x10, 0x40, c.address, static_cast<uint8_t>(0x40 + c.address), 0x16}));
    // The prompt area is left clear.
    for (int y = 20; y <= 25; ++y)
      EXPECT_EQ(cellText(app.screen(), 1, y, 20), std::string(20, ' ')) << y;
  }
}

TEST(SndNkeCommand, AnAddressThatIsNoByteIsRefusedAndStaysToBeCorrected) {
  // Each text is refused before anything is sent; the prompt comes again
  // under the message, holding the text, and Backspaces and 7 correct it.
  for (const char *typed : {"256", "300", "-1", "$100", "x1", "99999999999999999999"}) {
    SCOPED_TRACE(typed);
    AppFixture app(kSlave1);
    app.config.PAdr = 1;
    app.keys.type(typed);
    app.keys.add('\r');
    // Microseconds on the simulated clock. The correcting keys fall due only then, which leaves
    // the refusal on the screen long enough to be looked at.
    const int64_t later = 2'000'000;
    // One Backspace for each typed character empties the field. With one too few, "256" would
    // leave "2" and the 7 would make it 27.
    for (size_t i = 0; i < std::string(typed).size(); ++i)
      app.keys.add(key::Backspace, later);
    app.keys.add('7', later);
    app.keys.add('\r', later);
    std::vector<std::string> prompt;
    // Any value but 0 will do: if the callback below never ran, the check for 0 would fail instead
    // of passing unnoticed.
    size_t sentBefore = 99;
    // Takes a single snapshot, at the first clock step that reaches the correcting keys; the test
    // for an empty vector keeps later steps from adding more rows.
    app.clock.onAdvance([&](int64_t t) {
      if (t >= later && prompt.empty()) {
        for (int y = 20; y <= 22; ++y)
          prompt.push_back(cellText(app.screen(), 1, y, 20));
        sentBefore = app.line.sent().size();
      }
    });
    sndNkeCommand(app.session);
    EXPECT_EQ(sentBefore, 0u);
    const std::string shown = "Address <1>: " + std::string(typed);
    ASSERT_EQ(prompt.size(), 3u);
    EXPECT_EQ(prompt[0], "Allowed: 0 to 255   ");
    // The area is 20 columns wide, so a long entry wraps: "Address <1>: " takes 13 columns, 7 of
    // the twenty nines fit beside it and 13 go to the next row.
    EXPECT_EQ(prompt[1] + prompt[2], (shown + std::string(40 - shown.size(), ' ')).substr(0, 40));
    EXPECT_EQ(app.config.PAdr, 7);
    for (const std::string &f : testing::sentFrames(app.line))
      EXPECT_EQ(f, hexText({0x10, 0x40, 7, 0x47, 0x16}));
  }
}

TEST(SndNkeCommand, PromptShowsTheCurrentAddress) {
  AppFixture app(kSlave1);
  app.config.PAdr = 17;
  app.keys.add('\r', 2'000'000);
  // The line is read straight from the key source: look at the prompt area
  // when the clock reaches the Enter.
  std::string prompt;
  app.clock.onAdvance([&](int64_t t) {
    if (t >= 2'000'000 && prompt.empty())
      prompt = cellText(app.screen(), 1, 20, 20);
  });
  sndNkeCommand(app.session);
  EXPECT_EQ(prompt, "Address <17>:       ");
}

TEST(SndNkeCommand, AnswersThatDoNotBelongToSndNke) {
  struct Case {
    std::vector<uint8_t> reply;
    const char *text;
  };
  const auto rsp = longFrame(0x08, 1, 0x72, {0x78, 0x56, 0x34, 0x12});
  const auto garbled = longFrame(0x08, 1, 0x72, {0x78, 0x56, 0x34, 0x12}, 1);
  for (const Case &c : {
           Case{rsp, "RSP_UD : Wrong Answer"},
           Case{{0xA2}, "Invalid"},
           Case{garbled, "RSP_UD : Wrong Answer"},
       }) {
    AppFixture app;
    // One reply for each of the three tries, so that a repeated request meets the same wrong
    // answer and not silence.
    for (int i = 0; i < 3; ++i)
      app.line.answerNextFrame(Reply().bytes(c.reply));
    app.keys.type("1\r");
    sndNkeCommand(app.session);
    const Rows rows = app.outputRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], std::string("  1:SND_NKE                      ") + c.text);
    // Frame errors bring the report; a clean answer does not.
    const bool report = app.state.frameErrors != 0;
    EXPECT_EQ(rows.size() > 1 && rows[2] == "    UART-Errors                  Frame-Errors", report)
        << c.text;
    if (report)
      EXPECT_EQ(rows.back(), hexText(c.reply)) << c.text;
    else
      EXPECT_EQ(rows.size(), 1u);
  }
}

} // namespace
} // namespace mbus

#include "commands/user_data.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "common/hex.h"
#include "common/keys.h"
#include "support/app_fixture.h"

namespace mbus {
namespace {

using testing::AppFixture;

constexpr const char *kSlave = R"(
[slave]
primary = 5
data = 78 56 34 12  AD 10  01  04  01  00  00 00
       04 06 39 30 00 00
)";

// Keys pressed once the command waits for them, after any exchange before.
void press(AppFixture &app, const char *text) {
  const int64_t at = app.clock.nowMicros() + 10'000'000;
  for (; *text; ++text)
    app.keys.add(static_cast<uint8_t>(*text), at);
}
void press(AppFixture &app, uint16_t key) { app.keys.add(key, app.clock.nowMicros() + 10'000'000); }

// The long frames the master sent, as hexadecimal text; the C-field (with
// its frame count bit) left out as "..".
std::vector<std::string> longFrames(const AppFixture &app) {
  std::vector<std::string> out;
  const std::vector<uint8_t> sent = app.line.sentValues();
  for (size_t i = 0; i + 4 < sent.size(); ++i) {
    if (sent[i] != 0x68 || sent[i + 3] != 0x68 || sent[i + 1] != sent[i + 2])
      continue;
    const size_t end = i + sent[i + 1] + 6u;
    std::string t;
    for (size_t k = i; k < end && k < sent.size(); ++k)
      t += k == i + 4 ? std::string("..") : byteToHex(sent[k]);
    out.push_back(t);
    i = end - 1;
  }
  return out;
}

// Address, CI-field and data of the one long frame sent (each try the same),
// or "" when none or different ones went out.
std::string onlyFrame(const AppFixture &app) {
  const auto f = longFrames(app);
  if (f.empty() || std::count(f.begin(), f.end(), f[0]) != static_cast<long>(f.size()))
    return {};
  return f[0].substr(10, f[0].size() - 14);
}

TEST(SendTyped, TextIsPaddedToAddressAndCiField) {
  struct Case {
    const char *typed;
    const char *frame; // address, CI, data
    const char *line;
  } cases[] = {
      {"5\r", "5000", "80:SND_UD (CI=00h)     TimeOut [3 trie(s)]"},
      {"FE5101\r", "FE5101", "254:SND_UD (CI=51h)     E5"},
      {"fe510\r", "FE5100", "254:SND_UD (CI=51h)     E5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    AppFixture app(kSlave);
    press(app, c.typed);
    sendTypedCommand(app.session);
    EXPECT_EQ(onlyFrame(app), c.frame);
    EXPECT_EQ(app.outputRow(2), c.line);
    EXPECT_EQ(app.outputRow(5),
              "Transmit-Buffer (" + std::to_string(strlen(c.frame) / 2 + 7) + " Byte):");
    EXPECT_EQ(app.session.userData.lastTyped, std::string(c.frame));
  }
}

TEST(SendTyped, LastDataOfferedAgainEscapeKeepsThem) {
  AppFixture app(kSlave);
  press(app, "FE5101\r");
  sendTypedCommand(app.session);
  app.line.clearSent();

  press(app, "02");
  press(app, key::Esc);
  sendTypedCommand(app.session);
  EXPECT_EQ(app.outputRow(1), "Input Data: $FE510102");
  EXPECT_TRUE(app.line.sentValues().empty());
  EXPECT_EQ(app.session.userData.lastTyped, "FE5101");

  press(app, "\r");
  sendTypedCommand(app.session);
  EXPECT_EQ(app.outputRow(1), "Input Data: $FE5101");
  EXPECT_EQ(onlyFrame(app), "FE5101");
}

TEST(SendFromFile, NameInForceFileContentAndResult) {
  AppFixture app(kSlave);
  app.writeFile("TEST.SND", "* three data bytes\r\n53 FE 51\r\n01 02 03 * comment\r\n");
  press(app, "\r"); // empty: the name in force
  sendFromFileCommand(app.session);
  EXPECT_EQ(app.session.userData.sndUdFile, "TEST.SND");
  EXPECT_EQ(app.outputRow(1), "Filename: TEST.SND");
  EXPECT_EQ(app.outputRow(2), "254:SND_UD");
  EXPECT_EQ(onlyFrame(app), "FE51010203");
  // The prompt area of the menu column is cleared again.
  EXPECT_EQ(app.row(19), "");
  EXPECT_EQ(app.row(20), "");
}

TEST(SendFromFile, NamesAreUsedAsTyped) {
  // Relative with directories, absolute, and DOS-cased on the disk: the name
  // in force is what was typed, and the file found is the one it names.
  struct Case {
    const char *what, *onDisk, *typed;
  } cases[] = {
      {"a sub-directory", "sub/my.snd", "sub/my.snd"},
      {"a DOS-cased file", "TEST.SND", "test.snd"},
      {"DOS-cased directories", "SUB/DIR/MY.SND", "sub/Dir/my.snd"},
      {"an absolute path", "abs/x.snd", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AppFixture app(kSlave);
    app.config.SND_UDFile = "other.snd";
    std::filesystem::create_directories((app.dir() / c.onDisk).parent_path());
    app.writeFile(c.onDisk, "53 FE 52");
    const std::string typed = *c.typed ? c.typed : (app.dir() / c.onDisk).string();
    press(app, (typed + "\r").c_str());
    sendFromFileCommand(app.session);
    EXPECT_EQ(app.session.userData.sndUdFile, typed);
    // A long path wraps at the window's edge.
    EXPECT_EQ((app.outputRow(1) + app.outputRow(2)).rfind("Filename: " + typed, 0), 0u);
    EXPECT_EQ(onlyFrame(app), "FE52"); // a control frame: CI-field, no data

    // The next use offers the name in force and keeps it on an empty line.
    app.line.clearSent();
    press(app, "\r");
    sendFromFileCommand(app.session);
    EXPECT_EQ(app.session.userData.sndUdFile, typed);
    EXPECT_EQ(onlyFrame(app), "FE52");
  }
}

TEST(SendFromFile, FailuresAreReportedOnOneLine) {
  std::string tooLong = "53 FE 51";
  for (int i = 0; i < 253; ++i)
    tooLong += " 00";
  struct Case {
    const char *busText;
    std::string file;
    const char *line;
  } cases[] = {
      {kSlave, "", "Error: Can't open file TEST.SND !|(No such file or directory)"},
      {kSlave, "53 FE", "Error: file TEST.SND holds 2 bytes, 3 to 255 allowed"},
      {kSlave, tooLong, "Error: file TEST.SND holds 256 bytes, 3 to 255 allowed"},
      {kSlave, "<dir>", "Error: Can't open file TEST.SND !|(Is a directory)"},
      {"", "53 FE 52", "254:SND_UD          TimeOut"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    AppFixture app(c.busText);
    if (c.file == "<dir>")
      std::filesystem::create_directory(app.dir() / "TEST.SND");
    else if (!c.file.empty())
      app.writeFile("TEST.SND", c.file);
    press(app, "\r");
    sendFromFileCommand(app.session);
    // '|' separates the message's lines.
    const std::string line = c.line;
    const size_t bar = line.find('|');
    EXPECT_EQ(app.outputRow(2), line.substr(0, bar));
    if (bar != std::string::npos) {
      EXPECT_EQ(app.outputRow(3), line.substr(bar + 1));
    }
    if (c.busText[0] != 0) {
      EXPECT_TRUE(app.line.sentValues().empty());
    }
  }
}

TEST(SendFromFile, LongestFileFillsOneLongFrame) {
  AppFixture app(kSlave);
  std::string text = "53 FE 51";
  for (int i = 0; i < 252; ++i)
    text += " " + byteToHex(static_cast<uint8_t>(i));
  app.writeFile("TEST.SND", text);
  press(app, "\r");
  sendFromFileCommand(app.session);
  const auto f = longFrames(app);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].substr(0, 8), "68FFFF68");
  EXPECT_EQ(f[0].size(), 261u * 2);
}

} // namespace
} // namespace mbus

namespace mbus {
namespace {

TEST(ExampleFiles, TestSndChangesTheDemoHeatMetersEnergy) {
  std::ifstream bus(MBUS_SOURCE_DIR "/examples/demo.bus");
  std::stringstream text;
  text << bus.rdbuf();
  AppFixture app(text.str());
  std::ifstream snd(MBUS_SOURCE_DIR "/examples/TEST.SND");
  std::stringstream content;
  content << snd.rdbuf();
  app.writeFile("TEST.SND", content.str());
  press(app, "\r");
  sendFromFileCommand(app.session);
  EXPECT_EQ(app.outputRow(2), "  1:SND_UD");
  ASSERT_EQ(requestUd2(app.link, 1), AnswerKind::RSP_UD);
  const Telegram &rx = app.state.rxTelegram;
  EXPECT_EQ(byteToHex(rx.at(22)) + byteToHex(rx.at(23)) + byteToHex(rx.at(24)), "A08601");
}

} // namespace
} // namespace mbus

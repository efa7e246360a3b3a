#include "app/var_write.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "common/hex.h"
#include "common/keys.h"
#include "netmgmt/net_fixture.h"
#include "netmgmt/var_file.h"
#include "support/app_fixture.h"

namespace mbus {
namespace {

using testing::AppFixture;

// One meter, least significant byte first (CI 72h), address 5: energy,
// volume, date and time.
constexpr const char *kLsbSlave = R"(
[slave]
primary = 5
data = 78 56 34 12  AD 10  01  04  01  00  00 00
       04 06 39 30 00 00
       04 13 40 E2 01 00
       04 6D 1E 0A 0F 33
)";

// The same kind of meter, most significant byte first (CI 76h).
constexpr const char *kMsbSlave = R"(
[slave]
primary = 4
ci = 76
data = 33 44 55 66  10 AD  03  06  01  00  00 00
       04 13 00 00 30 39
       04 6D 33 0F 0A 1E
)";

constexpr const char *kDateFile = "*SPECIFIC*\nDay 1 D\nMonth 1 D\nYear 1 D\n";
constexpr const char *kDateTimeFile =
    "*SPECIFIC*\nDay 1 D\nHour 1 D\nMonth 1 D\nMinute 1 D\nYear 1 D\n";

// The long frames the master sent, as hexadecimal text without blanks.
std::vector<std::string> longFrames(const AppFixture &app) {
  std::vector<std::string> out;
  for (const auto &f : testing::sentFrames(app.line.sentValues())) {
    if (f.size() < 9 || f[0] != 0x68)
      continue;
    std::string t;
    for (uint8_t b : f)
      t += byteToHex(b);
    out.push_back(t);
  }
  return out;
}

// The user data of the last SND_UD with data, and its CI-field.
struct Write {
  std::string ci;
  std::string data;
};
Write lastWrite(const AppFixture &app) {
  const auto frames = longFrames(app);
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    if (it->size() > 18)
      return {it->substr(12, 2), it->substr(14, it->size() - 18)};
  return {};
}

// Keys the user presses once the dialog waits for them, after its first
// exchanges (a key waiting during an exchange would be taken as a break).
void press(AppFixture &app, std::initializer_list<uint16_t> keys) {
  const int64_t at = app.clock.nowMicros() + 10'000'000;
  for (uint16_t k : keys)
    app.keys.add(k, at);
}
void press(AppFixture &app, const char *text) {
  const int64_t at = app.clock.nowMicros() + 10'000'000;
  for (; *text; ++text)
    app.keys.add(static_cast<uint8_t>(*text), at);
}

void setClock(AppFixture &app) {
  // 21 March 1997, 14:05.
  app.clock.setDateTime({1997, 3, 21, 14, 5, 0});
}

TEST(WritePrimaryAddress, SeventeenGoesOutAndTheSlaveAnswersThere) {
  AppFixture app(kLsbSlave);
  press(app, {key::Backspace, '1', '7', key::Enter});
  writePrimaryAddress(app.session);

  const auto frames = longFrames(app);
  ASSERT_EQ(frames.size(), 1u);
  const std::string f = frames[0];
  EXPECT_EQ(f.substr(0, 8), "68060668");
  EXPECT_EQ(hexPairToByte(f.substr(8, 2)) & 0xDF, 0x53); // SND_UD, FCB as in force
  EXPECT_EQ(f.substr(10), "FE51017A11" + f.substr(20, 2) + "16");
  uint8_t cs = 0;
  for (size_t i = 8; i < 20; i += 2)
    cs = static_cast<uint8_t>(cs + hexPairToByte(f.substr(i, 2)));
  EXPECT_EQ(byteToHex(cs), f.substr(20, 2));

  EXPECT_EQ(app.outputRow(1), "Primary adress:");
  EXPECT_EQ(app.outputRow(2), "A: PAdr =  17");
  EXPECT_EQ(app.outputRow(3), "254:SND_UD (CI=51h)     E5");

  EXPECT_EQ(requestUd2(app.link, 17), AnswerKind::RSP_UD);
  EXPECT_EQ(requestUd2(app.link, 5), AnswerKind::TimeOut);
}

TEST(WritePrimaryAddress, OnlyAnAddressASlaveCanTakeIsSent) {
  // kMsbSlave stands at 4: one Backspace clears the field. A refused number
  // stays in the field under its message, and nothing goes out until it is
  // corrected (a Backspace and 0 make 251 into 250) or the dialog left.
  struct Case {
    std::initializer_list<uint16_t> keys;
    const char *field, *message, *data; // data "": nothing written
  } cases[] = {
      {{key::Backspace, '0', key::Enter}, "A: PAdr =  0", "", "017A00"},
      {{key::Backspace, '2', '5', '0', key::Enter}, "A: PAdr =  250", "", "017AFA"},
      {{key::Backspace, '2', '5', '1', key::Enter, key::Esc},
       "A: PAdr =  251",
       "Allowed: 0 to 250",
       ""},
      {{key::Backspace, '3', '0', '0', key::Enter, key::Esc},
       "A: PAdr =  300",
       "Allowed: 0 to 250",
       ""},
      {{key::Backspace, '9', '9', '9', '9', key::Enter, key::Esc},
       "A: PAdr =  999",
       "Allowed: 0 to 250",
       ""}, // a fourth digit does not fit: beep
      {{key::Backspace, '2', '5', '1', key::Enter, key::Backspace, '0', key::Enter},
       "A: PAdr =  250",
       "",
       "017AFA"},
      {{'9', key::Esc}, "A: PAdr =  49", "", ""},
  };
  for (const Case &c : cases) {
    AppFixture app(kMsbSlave);
    press(app, c.keys);
    writePrimaryAddress(app.session);
    SCOPED_TRACE(c.field);
    EXPECT_EQ(app.outputRow(2), c.field);
    if (*c.data) {
      EXPECT_EQ(lastWrite(app).ci, "55");
      EXPECT_EQ(lastWrite(app).data, c.data);
      EXPECT_EQ(app.outputRow(3), "254:SND_UD (CI=55h)     E5");
    } else {
      EXPECT_TRUE(longFrames(app).empty());
      EXPECT_EQ(app.outputRow(3), c.message);
    }
  }
}

TEST(WritePrimaryAddress, NoSlaveNoDialog) {
  AppFixture app;
  writePrimaryAddress(app.session);
  EXPECT_EQ(app.outputRow(1), "254:REQ_UD2         TimeOut [3 trie(s)]");
  EXPECT_TRUE(longFrames(app).empty());
}

TEST(VarWrite, SecondaryAddressOnALeastSignificantFirstSlave) {
  AppFixture app(kLsbSlave);
  app.writeFile("SecAdr.Var", "IDNR\r\nMAN\r\nGEN\r\nMEDIA\r\n");
  press(app, {'a'});
  for (int i = 0; i < 8; ++i)
    press(app, {key::Backspace});
  press(app, "87654321\r");
  press(app, {'E', key::Space}); // E: beyond the last field, ignored
  varWrite(app.session, VarKind::SecondaryAddress);

  EXPECT_EQ(app.outputRow(1), "Secondary adress:");
  EXPECT_EQ(app.outputRow(2), "A: IDNR    = $87654321       B: MAN     = $10AD");
  EXPECT_EQ(app.outputRow(3), "C: GEN     =  1              D: MEDIA   = $04");
  EXPECT_EQ(app.outputRow(6), "254:SND_UD (CI=51h)     E5");
  const Write w = lastWrite(app);
  EXPECT_EQ(w.ci, "51");
  EXPECT_EQ(w.data, "077921436587AD100104");

  // The slave's next answer carries the new identification number.
  ASSERT_EQ(requestUd2(app.link, 5), AnswerKind::RSP_UD);
  EXPECT_EQ(app.state.rxTelegram.at(8), 0x21);
  EXPECT_EQ(app.state.rxTelegram.at(11), 0x87);
}

TEST(VarWrite, StructuredImageWrittenBack) {
  AppFixture app(kLsbSlave);
  app.config.VarDateiStruct = "kavorint.var";
  app.writeFile("KAVORINT.VAR", "IDNR\nMAN\nGEN\nMEDIA\nEnergie 1 D\nVolumen 2 D\nPADR\n");
  press(app, {'e'});
  for (int i = 0; i < 5; ++i)
    press(app, {key::Backspace});
  press(app, "54321\r");
  press(app, {key::Space});
  varWrite(app.session, VarKind::Structured);

  // The name as configured; the DOS-cased file is found.
  EXPECT_EQ(app.outputRow(1), "Filename: kavorint.var");
  EXPECT_EQ(app.outputRow(4), "E: Energie =  54321          F: Volumen =  123456");
  EXPECT_EQ(app.outputRow(5), "G: PADR    =  5");
  const Write w = lastWrite(app);
  EXPECT_EQ(w.ci, "51");
  // Header with access number, status and signature FFh, both records,
  // the address record.
  EXPECT_EQ(w.data,
            "78563412AD100104FFFFFFFF0406" + std::string("31D40000") + "041340E20100017A05");

  ASSERT_EQ(requestUd2(app.link, 5), AnswerKind::RSP_UD);
  EXPECT_EQ(app.state.rxTelegram.at(22), 0x31);
  EXPECT_EQ(app.state.rxTelegram.at(23), 0xD4);
}

TEST(VarWrite, DateAndTimeOfTheWorkedExample) {
  AppFixture app(kLsbSlave);
  setClock(app);
  app.writeFile("DateTime.Var", kDateTimeFile);
  press(app, {key::Space});
  varWrite(app.session, VarKind::DateTime);
  EXPECT_EQ(app.outputRow(1), "Date and time:");
  EXPECT_EQ(app.outputRow(2), "A: Day     =  21             B: Hour    =  14");
  EXPECT_EQ(app.outputRow(3), "C: Month   =  3              D: Minute  =  5");
  EXPECT_EQ(app.outputRow(4), "E: Year    =  97");
  const Write w = lastWrite(app);
  EXPECT_EQ(w.ci, "51");
  EXPECT_EQ(w.data, "046D050E35C3");
}

TEST(VarWrite, EditedClockValuesAreSent) {
  AppFixture app(kMsbSlave);
  setClock(app);
  app.writeFile("DateTime.Var", kDateTimeFile);
  // Minute 5 -> 59, year 97 -> 4 (2004).
  press(app, {'d', key::Backspace, '5', '9', key::Enter, 'e', key::Backspace, key::Backspace, '4',
              key::Enter, key::Space});
  varWrite(app.session, VarKind::DateTime);
  const Write w = lastWrite(app);
  EXPECT_EQ(w.ci, "55");
  // Most significant first: month|year, day|year, hour, minute.
  EXPECT_EQ(w.data, "046D" + byteToHex(0x03) + byteToHex(21 | 4 * 32) + "0E3B");
}

// The keys that replace a field's value: its letter, Backspaces enough for
// the widest value, the digits and Enter.
std::vector<uint16_t> retype(char letter, const char *digits) {
  std::vector<uint16_t> keys = {static_cast<uint16_t>(letter)};
  keys.insert(keys.end(), 20, key::Backspace);
  for (; *digits; ++digits)
    keys.push_back(static_cast<uint8_t>(*digits));
  keys.push_back(key::Enter);
  return keys;
}

TEST(VarWrite, TypedValuesAreCheckedBeforeAnythingIsSent) {
  // Accepted at both ends of each range, refused one past them. A refused
  // value stays in its field under the message; Esc leaves the field and
  // Esc again the dialog, and nothing has been written.
  constexpr const char *kStruct = "IDNR\nMAN\nGEN\nMEDIA\nEnergie 1 D\nPADR\n";
  // Energie over 3 bytes of its record (04 06 39 30 00 00 with DIF 03h).
  constexpr const char *kThreeBytes = R"(
[slave]
primary = 5
data = 78 56 34 12  AD 10  01  04  01  00  00 00
       03 06 39 30 00
)";
  struct Case {
    const char *bus;
    VarKind kind;
    const char *file;
    char letter;
    const char *typed;
    const char *message; // nullptr: accepted and written
  } cases[] = {
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'a', "1", nullptr}, // day
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'a', "31", nullptr},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'a', "0", "Allowed: 1 to 31"},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'a', "32", "Allowed: 1 to 31"},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'b', "0", nullptr}, // hour
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'b', "23", nullptr},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'b', "24", "Allowed: 0 to 23"},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'c', "1", nullptr}, // month
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'c', "12", nullptr},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'c', "0", "Allowed: 1 to 12"},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'c', "13", "Allowed: 1 to 12"},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'd', "59", nullptr}, // minute
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'd', "60", "Allowed: 0 to 59"},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'e', "0", nullptr}, // year
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'e', "99", nullptr},
      {kLsbSlave, VarKind::DateTime, kDateTimeFile, 'e', "100", "Allowed: 0 to 99"},
      {kLsbSlave, VarKind::MkiiDate, kDateFile, 'b', "13", "Allowed: 1 to 12"},
      {kLsbSlave, VarKind::SecondaryAddress, "GEN\n", 'a', "255", nullptr},
      {kLsbSlave, VarKind::SecondaryAddress, "GEN\n", 'a', "256", "Allowed: 0 to 255"},
      {kLsbSlave, VarKind::Structured, kStruct, 'f', "250", nullptr}, // PADR
      {kLsbSlave, VarKind::Structured, kStruct, 'f', "251", "Allowed: 0 to 250"},
      {kLsbSlave, VarKind::Structured, kStruct, 'e', "4294967295", nullptr},
      {kThreeBytes, VarKind::Structured, kStruct, 'e', "16777215", nullptr},
      {kThreeBytes, VarKind::Structured, kStruct, 'e', "16777216", "Allowed: 0 to 16777215"},
  };
  static constexpr const char *kFiles[] = {"KAVORINT.VAR", "SecAdr.Var", "DateTime.Var", "Date.Var",
                                           "MKIIDate.Var"};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " " + c.typed);
    AppFixture app(c.bus);
    setClock(app);
    app.writeFile(kFiles[static_cast<int>(c.kind)], c.file);
    std::vector<uint16_t> keys = retype(c.letter, c.typed);
    if (c.message)
      keys.insert(keys.end(), {key::Esc, key::Esc});
    else
      keys.push_back(key::Space);
    const int64_t at = app.clock.nowMicros() + 10'000'000;
    for (uint16_t k : keys)
      app.keys.add(k, at);
    varWrite(app.session, c.kind);
    // The field area starts on row 2; its message row is below the fields.
    const int fields = static_cast<int>(std::count(c.file, c.file + std::strlen(c.file), '\n')) -
                       (c.file[0] == '*' ? 1 : 0);
    const int messageRow = fields / 2 + 3;
    const int fieldRow = (c.letter - 'a') / 2 + 2;
    const size_t valueColumn = (c.letter - 'a') % 2 == 0 ? 14 : 43;
    const std::string shown = (app.outputRow(fieldRow) + " ").substr(valueColumn);
    if (c.message) {
      // After Esc the field shows what it held.
      EXPECT_NE(shown.rfind(std::string(c.typed) + " ", 0), 0u) << shown;
      EXPECT_EQ(app.outputRow(messageRow), c.message);
      EXPECT_EQ(lastWrite(app).data, "");
    } else {
      EXPECT_EQ(shown.rfind(std::string(c.typed) + " ", 0), 0u) << shown;
      EXPECT_NE(lastWrite(app).data, "");
      EXPECT_EQ(app.outputRow(messageRow), "");
    }
  }
}

TEST(VarWrite, AnImpossibleDateIsNotSent) {
  // 31 June, and 29 February of a year that is no leap year, are refused at
  // Space; the dialog stays. 29 February 1996 goes out.
  struct Case {
    const char *day, *month, *year;
    const char *message; // nullptr: written
  } cases[] = {
      {"31", "6", "97", "No such date: 31.06.97"},
      {"29", "2", "97", "No such date: 29.02.97"},
      {"29", "2", "96", nullptr},
      {"31", "12", "97", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.day) + "." + c.month + "." + c.year);
    AppFixture app(kLsbSlave);
    setClock(app);
    app.writeFile("Date.Var", kDateFile);
    std::vector<uint16_t> keys = retype('b', c.month);
    for (auto more : {retype('a', c.day), retype('c', c.year)})
      keys.insert(keys.end(), more.begin(), more.end());
    keys.push_back(key::Space);
    if (c.message)
      keys.push_back(key::Esc);
    const int64_t at = app.clock.nowMicros() + 10'000'000;
    for (uint16_t k : keys)
      app.keys.add(k, at);
    varWrite(app.session, VarKind::Date);
    if (c.message) {
      EXPECT_EQ(app.outputRow(4), c.message);
      EXPECT_EQ(lastWrite(app).data, "");
    } else {
      EXPECT_EQ(lastWrite(app).data.substr(0, 4), "026D");
    }
  }
}

TEST(VarWrite, DateOnAMostSignificantFirstSlave) {
  AppFixture app(kMsbSlave);
  setClock(app);
  app.writeFile("Date.Var", kDateFile);
  press(app, {key::Space});
  varWrite(app.session, VarKind::Date);
  EXPECT_EQ(app.outputRow(1), "Date:");
  const Write w = lastWrite(app);
  EXPECT_EQ(w.ci, "55");
  EXPECT_EQ(w.data, "026DC335");
  // The slave's date and time record takes the new date.
  ASSERT_EQ(requestUd2(app.link, 4), AnswerKind::RSP_UD);
  const Telegram &rx = app.state.rxTelegram;
  EXPECT_EQ(byteToHex(rx.at(28)) + byteToHex(rx.at(29)), "C335");
}

TEST(VarWrite, ManufacturerDateAlwaysWithCi51) {
  AppFixture app(kMsbSlave);
  setClock(app);
  app.writeFile("MKIIDate.Var", kDateFile);
  press(app, {key::Space});
  varWrite(app.session, VarKind::MkiiDate);
  EXPECT_EQ(app.outputRow(1), "MKII Date:");
  EXPECT_EQ(app.outputRow(5), "254:SND_UD (CI=51h)     E5");
  const Write w = lastWrite(app);
  EXPECT_EQ(w.ci, "51");
  EXPECT_EQ(w.data, "0F045702ECA6001503");
}

TEST(VarWrite, FailuresEndTheDialogBeforeAnythingIsWritten) {
  {
    AppFixture app;
    varWrite(app.session, VarKind::Date);
    EXPECT_EQ(app.outputRow(2), "254:SND_UD          TimeOut");
  }
  {
    AppFixture app(kLsbSlave);
    varWrite(app.session, VarKind::Date);
    EXPECT_EQ(app.outputRow(1), "Filename: Date.Var");
    EXPECT_EQ(app.outputRow(3), "Fehler bein \xC3\x96"
                                "ffnen der Datei Date.Var !");
    EXPECT_EQ(app.outputRow(4), "(No such file or directory)");
    EXPECT_EQ(lastWrite(app).data, "");
  }
  {
    AppFixture app(kLsbSlave);
    app.writeFile("SecAdr.Var", "*SPECIFIC*\nBig 12 H\n");
    varWrite(app.session, VarKind::SecondaryAddress);
    EXPECT_EQ(app.outputRow(3) + app.outputRow(4),
              "Error: file SecAdr.Var line 2: field Big of 12 bytes, at most 8");
    EXPECT_EQ(lastWrite(app).data, "");
  }
}

// Two meters on the line both answer address 254: the read is garbled, and
// neither dialog writes what it got back into every slave.
TEST(VarWrite, CollidingAnswersAreNotWrittenBack) {
  const std::string twoSlaves = std::string(kLsbSlave) + R"(
[slave]
primary = 6
data = 11 11 11 11  AD 10  01  07  01  00  00 00
       04 13 40 E2 01 00
)";
  {
    AppFixture app(twoSlaves);
    writePrimaryAddress(app.session);
    EXPECT_EQ(app.outputRow(1).substr(0, 20), "254:REQ_UD2         ");
    EXPECT_EQ(app.outputRow(3), "    UART-Errors                  Frame-Errors");
    EXPECT_EQ(lastWrite(app).data, "");
  }
  {
    AppFixture app(twoSlaves);
    app.writeFile("SecAdr.Var", "IDNR\n");
    varWrite(app.session, VarKind::SecondaryAddress);
    EXPECT_EQ(app.outputRow(2).substr(0, 30), "254:SND_UD254:REQ_UD2         ");
    EXPECT_EQ(lastWrite(app).data, "");
    EXPECT_TRUE(app.keys.exhausted());
  }
}

TEST(VarWrite, EscapeInTheKeyLoopSendsNothing) {
  AppFixture app(kLsbSlave);
  app.writeFile("SecAdr.Var", "IDNR\nMAN\nGEN\n");
  press(app, {'c', key::Backspace, '7', key::Esc, 'D', key::Esc});
  varWrite(app.session, VarKind::SecondaryAddress);
  EXPECT_EQ(app.outputRow(3), "C: GEN     =  1");
  EXPECT_EQ(lastWrite(app).data, "");
  EXPECT_TRUE(app.keys.exhausted());
}

} // namespace
} // namespace mbus

namespace mbus {
namespace {

std::string demoBusText() {
  std::ifstream in(MBUS_SOURCE_DIR "/examples/demo.bus");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ExampleFiles, VariableFilesFitTheDemoHeatMeter) {
  AppFixture app(demoBusText());
  ASSERT_EQ(requestUd2(app.link, 1), AnswerKind::RSP_UD);
  for (const char *name :
       {"KAVORINT.VAR", "SecAdr.Var", "DateTime.Var", "Date.Var", "MKIIDate.Var"}) {
    SCOPED_TRACE(name);
    Telegram tx = app.state.rxTelegram;
    const VarFileResult r =
        readVarFile(std::string(MBUS_SOURCE_DIR "/examples/") + name, app.state.rxTelegram, tx);
    EXPECT_EQ(r.ioResult, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_GE(r.fields.size(), 3u);
    if (std::string(name) == "KAVORINT.VAR") {
      ASSERT_EQ(r.fields.size(), 7u);
      EXPECT_EQ(r.fields[4].answerPosition, 22); // energy
      EXPECT_EQ(r.fields[5].answerPosition, 28); // volume
      EXPECT_EQ(r.dataLength, 27);
    }
  }
}

} // namespace
} // namespace mbus

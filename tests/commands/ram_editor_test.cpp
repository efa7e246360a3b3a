/*
 * Checks the RAM editor at two levels: the reader of the field file alone, and the whole command
 * against a test slave. A command test writes ZORBE.VAR into the fixture's directory, queues its
 * keys and then calls ramEditorCommand, which runs to its end before anything is checked. The
 * results are read from the output window and from the last data frame the master sent. Two slaves
 * with opposite byte orders show that an edited number goes back in the order in which the meter
 * answered.
 */
#include "commands/ram_editor.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/keys.h"
#include "support/app_fixture.h"

namespace mbus {
namespace {

using testing::AppFixture;

// A meter with CI 72h (least significant byte first): its user data begin
// with 34h 12h.
constexpr const char *kLsbSlave = R"(
[slave]
primary = 5
data = 34 12 00 00  AD 10  01  04  01  00  00 00
       04 06 39 30 00 00
)";

// Most significant byte first (CI 76h).
constexpr const char *kMsbSlave = R"(
[slave]
primary = 4
ci = 76
data = 33 44 55 66  10 AD  03  06  01  00  00 00
       04 13 00 00 30 39
)";

// The keys are dated 10 s ahead because keys typed early would be dropped by the wait for the
// slave's answer. Call it just before the command, as the time counts from now.
void press(AppFixture &app, std::initializer_list<uint16_t> keys) {
  const int64_t at = app.clock.nowMicros() + 10'000'000;
  for (uint16_t k : keys)
    app.keys.add(k, at);
}

// CI-field and data of the last long frame with data.
struct Write {
  std::string ci;
  std::string data;
};
// Searches the sent bytes for 68h L L 68h and lets each match replace the one before, so the last
// write remains. Both strings stay empty if nothing was written, which the tests use as proof that
// no write took place.
Write lastWrite(const AppFixture &app) {
  const std::vector<uint8_t> s = app.line.sentValues();
  Write w;
  // Nine bytes are the shortest long frame: four of header, C, A, CI, checksum and 16h. That frame
  // has L = 3 and carries no data, so the test below passes over it.
  for (size_t i = 0; i + 9 <= s.size(); ++i) {
    if (s[i] != 0x68 || s[i + 3] != 0x68 || s[i + 1] != s[i + 2] || s[i + 1] <= 3)
      continue;
    w.ci = byteToHex(s[i + 6]);
    w.data.clear();
    // Data start after C, A and CI and end before the checksum at i + 4 + L. With L = 5 they are
    // the bytes i + 7 and i + 8.
    for (size_t k = i + 7; k < i + 4 + s[i + 1] && k < s.size(); ++k)
      w.data += byteToHex(s[k]);
  }
  return w;
}

std::string path(const AppFixture &app, const char *name) { return (app.dir() / name).string(); }

// Positions in the file count user data bytes from 1, and fields, blank lines and wildcards are
// mixed with stray blanks. The wildcard part begins at a line that merely contains *WILD.
TEST(UnstructuredFile, FieldsAndWildcards) {
  AppFixture app;
  app.writeFile("ZORBE.VAR", "Counter 1 4 D\r\n  Address 5 1 H\r\n\r\n  x *WILD x\r\n10TO12\r\n"
                             " 1 5 \r\n$14\r\n");
  const UnstructuredFile f = readUnstructuredFile(path(app, "ZORBE.VAR"));
  EXPECT_EQ(f.ioResult, 0);
  EXPECT_EQ(f.error, "");
  ASSERT_EQ(f.fields.size(), 2u);
  EXPECT_EQ(f.fields[0].name, "Counter");
  EXPECT_EQ(f.fields[0].size, 4);
  EXPECT_TRUE(f.fields[0].decimal);
  // Seven bytes (68h L L 68h C A CI) precede the user data, so byte 1 is telegram position 8 and
  // byte 5 is position 12.
  EXPECT_EQ(f.fields[0].telegramPosition, 8);
  EXPECT_EQ(f.fields[0].column, 1);
  EXPECT_EQ(f.fields[0].row, 1);
  EXPECT_EQ(f.fields[1].name, "Address");
  EXPECT_FALSE(f.fields[1].decimal);
  EXPECT_EQ(f.fields[1].telegramPosition, 12);
  // Two fields share a row; the second starts at column 30.
  EXPECT_EQ(f.fields[1].column, 30);
  EXPECT_EQ(f.fields[1].row, 1);
  // 10 to 12, then "15" (blanks removed), then $14 = 20.
  EXPECT_EQ(f.wildcards, (std::vector<int>{17, 18, 19, 22, 27}));
}

TEST(UnstructuredFile, ExampleFileFitsTheDemoHeatMeter) {
  const UnstructuredFile f = readUnstructuredFile(MBUS_SOURCE_DIR "/examples/ZORBE.VAR");
  EXPECT_EQ(f.error, "");
  ASSERT_EQ(f.fields.size(), 4u);
  EXPECT_EQ(f.fields[3].telegramPosition, 22); // the energy of the first record
  // User data bytes 9 to 12, which hold the access number, status and signature of the header.
  EXPECT_EQ(f.wildcards, (std::vector<int>{16, 17, 18, 19}));
}

// The limit of 252 follows from the one-byte length: 255 less C, A and CI. A field must also end
// within it, so 4 bytes from 250 are refused, as they would reach 253. Wildcards named twice count
// twice: 200 + 52 + 10 = 262 is above 255.
TEST(UnstructuredFile, FilesThatDoNotFitAreRefused) {
  std::string many;
  for (int i = 1; i <= 27; ++i)
    many += "F" + std::to_string(i) + " " + std::to_string(i) + " 1 D\n";
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {many, "line 27: more than 26 fields"},
      {"*WILD\n1TO200\n201TO252\n1TO10\n", "line 4: more than 255 wildcard bytes"},
      {"*WILD\n12TO10\n", "line 2: range 12TO10 ends below its start"},
      {"Big 250 4 D\n", "line 1: field Big outside user data bytes 1 to 252"},
      {"Wide 1 9 H\n", "line 1: field Wide of 9 bytes, at most 8"},
      {"*WILD\n253\n", "line 2: wildcard byte 253 outside user data bytes 1 to 252"},
      {"*WILD\n250TO260\n", "line 2: range outside user data bytes 1 to 252"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    AppFixture app;
    app.writeFile("Z.VAR", c.text);
    const UnstructuredFile f = readUnstructuredFile(path(app, "Z.VAR"));
    EXPECT_EQ(f.error, "Error: file " + path(app, "Z.VAR") + " " + c.reason);
    // A refused file yields nothing at all, even where earlier lines were good, such as the 26
    // fields before the 27th.
    EXPECT_TRUE(f.fields.empty());
    EXPECT_TRUE(f.wildcards.empty());
  }
}

TEST(RamEditor, ExampleFileShownAndSent) {
  AppFixture app(kLsbSlave);
  app.writeFile("ZORBE.VAR", "Counter 1 4 D\nAddress 5 1 H\n*WILD\n10TO12\n");
  press(app, {'C', key::Space}); // C: beyond the last field
  ramEditorCommand(app.session);

  EXPECT_EQ(app.outputRow(1), "Filename: ZORBE.VAR");
  // 34h 12h 00h 00h, least significant byte first, is 1234h = 4660.
  EXPECT_EQ(app.outputRow(2), "A: Counter =  4660           B: Address = $AD");
  EXPECT_EQ(app.outputRow(5), "254:SND_UD (CI=B2h)     E5");
  const Write w = lastWrite(app);
  EXPECT_EQ(w.ci, "B2");
  // The slave's first nine bytes go back unchanged; the wildcards 10 to 12 are sent as FFh.
  EXPECT_EQ(w.data, "34120000AD100104"
                    "01FFFFFF");
  EXPECT_TRUE(app.keys.exhausted());
}

TEST(RamEditor, DataLengthIsTheHighestByteNamed) {
  AppFixture app(kLsbSlave);
  app.writeFile("ZORBE.VAR", "Ver 7 1 D\n*WILD\n10\n5\n");
  press(app, {key::Space});
  ramEditorCommand(app.session);
  // Byte 10 is named before byte 5, yet ten bytes are sent: the highest position counts, not the
  // last line. Bytes 5 and 10 are wildcards and become FFh.
  EXPECT_EQ(lastWrite(app).data, "34120000FF1001"
                                 "0401FF");
}

TEST(RamEditor, EditingByTheAnswersByteOrder) {
  struct Case {
    const char *bus;
    const char *file;
    std::initializer_list<uint16_t> keys;
    const char *shown; // row of field A after editing
    const char *data;
  } cases[] = {
      // CI 72h: 34h 12h is 4660; 4661 stores 35h 12h.
      {kLsbSlave,
       "Id 1 2 D\n",
       {'a', key::Backspace, '1', key::Enter, key::Space},
       "A: Id      =  4661",
       "3512"},
      {kLsbSlave, "Id 1 2 H\n", {'A', key::Enter, key::Space}, "A: Id      = $1234", "3412"},
      // Three digits at most, and a byte's value: 255 is FFh.
      {kLsbSlave,
       "Ver 7 1 D\n",
       {'a', key::Backspace, '2', '5', '5', '9', key::Enter, key::Space},
       "A: Ver     =  255",
       "34120000AD10FF"},
      // A 2-byte hexadecimal field typed 1 is 0001: 00h most significant.
      {kMsbSlave,
       "Man 5 2 H\n",
       {'a', key::Backspace, key::Backspace, key::Backspace, key::Backspace, '1', key::Enter,
        key::Space},
       "A: Man     = $1",
       "334455660001"},
      {kLsbSlave,
       "Man 5 2 H\n",
       {'a', key::Backspace, key::Backspace, key::Backspace, key::Backspace, '1', key::Enter,
        key::Space},
       "A: Man     = $1",
       "34120000"
       "0100"},
  };
  // The field's letter is taken in either case. Since each file names a single field, the data
  // sent end with that field's last byte, and the bytes before it are the slave's own.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    AppFixture app(c.bus);
    app.writeFile("ZORBE.VAR", c.file);
    press(app, c.keys);
    ramEditorCommand(app.session);
    EXPECT_EQ(app.outputRow(2), c.shown);
    EXPECT_EQ(lastWrite(app).data, c.data);
  }
}

// The upper limit comes from the field's size: 255 for one byte, 65535 for two. The cases stand on
// both sides of it, with 65535 accepted as FFh FFh and 65536 refused.
TEST(RamEditor, ANumberThatDoesNotFitItsBytesIsRefused) {
  // Refused under the fields (row 3 of the field area, one field): the
  // field goes on with the text, Backspace and a digit correct it; Esc and
  // Esc leave with nothing written.
  struct Case {
    const char *file;
    std::initializer_list<uint16_t> keys;
    const char *message, *data; // data "": nothing written
  } cases[] = {
      {"Ver 7 1 D\n",
       {'a', key::Backspace, '2', '5', '6', key::Enter, key::Esc, key::Esc},
       "Allowed: 0 to 255",
       ""},
      {"Ver 7 1 D\n",
       {'a', key::Backspace, '3', '0', '0', key::Enter, key::Backspace, key::Backspace,
        key::Backspace, '9', key::Enter, key::Space},
       "",
       "34120000AD1009"},
      {"Id 1 2 D\n",
       {'a', key::Backspace, key::Backspace, key::Backspace, key::Backspace, '6', '5', '5', '3',
        '6', key::Enter, key::Esc, key::Esc},
       "Allowed: 0 to 65535",
       ""},
      {"Id 1 2 D\n",
       {'a', key::Backspace, key::Backspace, key::Backspace, key::Backspace, '6', '5', '5', '3',
        '5', key::Enter, key::Space},
       "",
       "FFFF"},
  };
  for (const Case &c : cases) {
    AppFixture app(kLsbSlave);
    app.writeFile("ZORBE.VAR", c.file);
    press(app, c.keys);
    ramEditorCommand(app.session);
    SCOPED_TRACE(c.message);
    // The message is compared only where the entry was given up. In the other cases the corrected
    // number must have been sent.
    if (*c.data) {
      EXPECT_EQ(lastWrite(app).data, c.data);
    } else {
      EXPECT_EQ(app.outputRow(3), c.message);
      EXPECT_EQ(lastWrite(app).data, "");
    }
  }
}

TEST(RamEditor, EscapeSendsNothingAndLeavesTheFieldAsItWas) {
  AppFixture app(kLsbSlave);
  app.writeFile("ZORBE.VAR", "Id 1 2 H\n");
  // The first Esc drops the typed 9 and closes the field, the second leaves the editor without a
  // write.
  press(app, {'a', '9', key::Esc, key::Esc});
  ramEditorCommand(app.session);
  EXPECT_EQ(app.outputRow(2), "A: Id      = $1234");
  EXPECT_EQ(lastWrite(app).data, "");
}

// No keys are queued in these cases: the command has to return by itself, without waiting for one.
TEST(RamEditor, FailuresBeforeTheFields) {
  {
    AppFixture app(kLsbSlave);
    ramEditorCommand(app.session);
    // The two escapes are the UTF-8 form of Ö. The literal is split after them because the letters
    // ff would otherwise be read as further hex digits of the escape.
    EXPECT_EQ(app.outputRow(1), "Fehler bein \xC3\x96"
                                "ffnen der Datei ZORBE.VAR !");
    EXPECT_EQ(app.outputRow(2), "(No such file or directory)");
    // The file is read before the line is used, so a missing file causes no traffic.
    EXPECT_TRUE(app.line.sentValues().empty());
  }
  {
    AppFixture app;
    app.writeFile("ZORBE.VAR", "Id 1 2 H\n");
    ramEditorCommand(app.session);
    EXPECT_EQ(app.outputRow(2), "254:SND_UD          TimeOut");
    EXPECT_EQ(app.console().windowTop(), 3);
  }
  {
    // Both slaves answer address 254: a garbled read is not written back.
    AppFixture app(std::string(kLsbSlave) + kMsbSlave);
    app.writeFile("ZORBE.VAR", "Id 1 2 H\n");
    ramEditorCommand(app.session);
    // The readout request follows SND_UD on the same row; the garbled answer to it ends the
    // command before any field is shown.
    EXPECT_EQ(app.outputRow(2).substr(0, 30), "254:SND_UD254:REQ_UD2         ");
    EXPECT_EQ(lastWrite(app).data, "");
  }
  {
    AppFixture app(kLsbSlave);
    app.writeFile("ZORBE.VAR", "*WILD\n9TO3\n");
    ramEditorCommand(app.session);
    // The message is wider than the output window and runs over two rows, which are joined again
    // here.
    EXPECT_EQ(app.outputRow(1) + app.outputRow(2),
              "Error: file ZORBE.VAR line 2: range 9TO3 ends below its start");
    EXPECT_TRUE(app.line.sentValues().empty());
  }
}

} // namespace
} // namespace mbus

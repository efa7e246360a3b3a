/*
 * Lays field files over a slave's answer and checks which bytes each field gets and what is
 * written into the telegram to send. The fixture holds the answer in rx and a copy of it in tx;
 * read() stores a file text and hands both telegrams to readVarFile. That returns the fields with
 * their screen places and positions in both telegrams, and the user data length, while it puts the
 * address record and the specific block into tx. Refused files give an error text and no fields.
 * The last test covers the conversions between field bytes, numbers and hexadecimal text without a
 * file.
 */
#include "netmgmt/var_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace mbus {
namespace {

namespace fs = std::filesystem;

// An answer of a slave with a variable data structure, address 5: header at
// 8 to 19, then DIF 04h VIF 06h (data 22 to 25), DIF 04h VIF 13h (28 to
// 31), DIF 02h VIF 59h (34 to 35).
Telegram exampleAnswer() {
  Telegram rx;
  // Positions count from 1, so the first 68h is at 1 and the A-field at 6. The length 1Fh = 31
  // covers positions 5 to 35; the array ends there, without checksum and stop byte.
  const uint8_t bytes[] = {0x68, 0x1F, 0x1F, 0x68, 0x08, 0x05, 0x72, 0x78, 0x56, 0x34, 0x12, 0xAD,
                           0x10, 0x01, 0x04, 0x01, 0x00, 0x00, 0x00, 0x04, 0x06, 0x39, 0x30, 0x00,
                           0x00, 0x04, 0x13, 0x40, 0xE2, 0x01, 0x00, 0x02, 0x59, 0x2C, 0x01};
  for (uint8_t b : bytes)
    rx.append(b);
  return rx;
}

class VarFileTest : public ::testing::Test {
protected:
  VarFileTest() {
    // The process id keeps test processes that run side by side out of each other's directory; the
    // destructor removes it, so no file of one test is found by the next.
    dir_ = fs::temp_directory_path() / ("mbus-varfile-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    rx = exampleAnswer();
    // tx starts as a copy of the answer, so the records up to the last one used are already in
    // place and just the bytes behind them are new.
    tx = rx;
  }
  ~VarFileTest() override { fs::remove_all(dir_); }

  VarFileResult read(const std::string &text, const std::string &fileName = "TEST.VAR") {
    // Binary mode keeps CR LF as the test wrote it. The temporary stream closes at the end of this
    // statement, so the text is on disk before readVarFile opens the file.
    std::ofstream(dir_ / fileName, std::ios::binary) << text;
    return readVarFile((dir_ / "TEST.VAR").string(), rx, tx);
  }

  fs::path dir_;
  Telegram rx, tx;
};

// One wanted field. Fields fill the screen in pairs, at columns 1 and 30 of a row, so the third
// field starts row 2.
struct Expected {
  const char *name;
  int size;
  bool decimal;
  int column, row, answerPosition, telegramPosition;
};

void expectFields(const VarFileResult &r, std::initializer_list<Expected> want) {
  // A failed ASSERT leaves just this function, before the loop could index past the fields; the
  // caller goes on. The error text is printed because a refused file has no fields.
  ASSERT_EQ(r.fields.size(), want.size()) << r.error;
  size_t i = 0;
  for (const Expected &e : want) {
    const VarField &f = r.fields[i++];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.size, e.size);
    EXPECT_EQ(f.decimal, e.decimal);
    EXPECT_EQ(f.column, e.column);
    EXPECT_EQ(f.row, e.row);
    EXPECT_EQ(f.answerPosition, e.answerPosition);
    EXPECT_EQ(f.telegramPosition, e.telegramPosition);
  }
}

TEST_F(VarFileTest, ExampleFileOverTheExampleAnswer) {
  // CR LF lines, leading blanks, a blank line, keywords in any case.
  const VarFileResult r =
      read("IDNR\r\n  man\r\nGEN\r\n\r\nMEDIA\r\nEnergie 2 D\r\nVolumen 3 D\r\nPADR\r\n");
  EXPECT_EQ(r.ioResult, 0);
  EXPECT_EQ(r.error, "");
  expectFields(r, {{"IDNR", 4, false, 1, 1, 8, 8},
                   {"man", 2, false, 30, 1, 12, 12},
                   {"GEN", 1, true, 1, 2, 14, 14},
                   {"MEDIA", 1, false, 30, 2, 15, 15},
                   {"Energie", 4, true, 1, 3, 28, 28},
                   {"Volumen", 2, true, 30, 3, 34, 34},
                   {"PADR", 1, true, 1, 4, 6, 38}});
  // The address record takes 36 to 38, right behind record 3, which ends at 35: 38 - 8 + 1 = 31
  // bytes from the header's start.
  EXPECT_EQ(r.dataLength, 31);
  EXPECT_EQ(tx.at(36), 0x01);
  EXPECT_EQ(tx.at(37), 0x7A);
  EXPECT_EQ(tx.at(38), 0x05);
}

// The last field line decides, not the highest record number: record 0 stands for the header
// alone, which ends at 19, so 19 - 8 + 1 = 12 bytes although record 3 was named before.
TEST_F(VarFileTest, RecordsOutOfOrderSetTheLengthByTheLastOne) {
  const VarFileResult r = read("Volumen 3 d\nEnergie 1\nZero 0 D\n");
  expectFields(r, {{"Volumen", 2, true, 1, 1, 34, 34},
                   {"Energie", 4, false, 30, 1, 22, 22}, // no type word: hexadecimal
                   {"Zero", 0, true, 1, 2, 20, 20}});    // record 0: no bytes
  EXPECT_EQ(r.dataLength, 12);
}

// Inside the block the number after a name is a size in bytes, with or without $, and no longer a
// record number; IDNR there is a plain field and not the header's identification number.
TEST_F(VarFileTest, SpecificBlockInAnyCaseAndItsFields) {
  const VarFileResult r = read("Energie 1 D\nPADR\n*specific*\nIDNR 4 H\nFlags $2 d\n"
                               "Rest 2\n");
  expectFields(r, {{"Energie", 4, true, 1, 1, 22, 22},
                   {"PADR", 1, true, 30, 1, 6, 28},
                   {"IDNR", 4, false, 1, 2, 28, 31},
                   {"Flags", 2, true, 30, 2, 32, 35},
                   {"Rest", 2, false, 1, 3, 34, 37}});
  // Record 1 ends at 25, so the address record takes 26 to 28 and the block's two leading bytes 29
  // and 30. The block's fields then follow one another from 31: 4 bytes, 2 from 35, 2 from 37.
  EXPECT_EQ(tx.at(26), 0x01);
  EXPECT_EQ(tx.at(27), 0x7A);
  EXPECT_EQ(tx.at(28), 0x05);
  EXPECT_EQ(tx.at(29), 0x07);
  EXPECT_EQ(tx.at(30), 0x7F);
  // 18 bytes of header and record 1, 3 of the address record, and 10 of the block: its two leading
  // bytes and 8 of data, of which the fields here use all.
  EXPECT_EQ(r.dataLength, 26 - 8 + 3 + 10);
}

// The word opens the block only when it stands alone on its line; otherwise it is an ordinary
// field name.
TEST_F(VarFileTest, SpecificWithAFurtherWordIsARecordField) {
  const VarFileResult r = read("*SPECIFIC* 1 D\nPADR\n");
  expectFields(r, {{"*SPECIFIC*", 4, true, 1, 1, 22, 22}, {"PADR", 1, true, 30, 1, 6, 28}});
  EXPECT_EQ(r.dataLength, 26 - 8 + 3);
}

TEST_F(VarFileTest, BlockWithoutAddressRecordFollowsTheRecords) {
  const VarFileResult r = read("Energie 2 D\n*SPECIFIC*\nCode 8\n");
  expectFields(r, {{"Energie", 4, true, 1, 1, 28, 28}, {"Code", 8, false, 30, 1, 31, 34}});
  // The second record stays intact; the block starts behind it.
  EXPECT_EQ(tx.at(27), 0x13);
  EXPECT_EQ(tx.at(32), 0x07);
  EXPECT_EQ(tx.at(33), 0x7F);
  // 24 bytes from 8 to 31, then the 10 of the block, with no address record between.
  EXPECT_EQ(r.dataLength, 32 - 8 + 10);
}

TEST_F(VarFileTest, FilesThatDoNotFitAreRefusedWithFileLineAndReason) {
  const std::string name = (dir_ / "TEST.VAR").string();
  std::string many;
  // 26 fields fill 13 rows of two; the 27th is the first one refused.
  for (int i = 0; i < 27; ++i)
    many += "F" + std::to_string(i) + " 1 D\n";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {many, "line 27: more than 26 fields"},
      {"PADR\n*SPECIFIC*\nBig 9 H\n", "line 3: field Big of 9 bytes, at most 8"},
      // 255 records of two zero bytes each walk far past the telegram.
      {"GEN\n\nDeep 255 D\n", "line 3: record 255 ends past position 261"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    const VarFileResult r = read(c.text);
    EXPECT_EQ(r.ioResult, 0);
    EXPECT_EQ(r.error, "Error: file " + name + " " + c.error);
    // The fields read before the faulty line are dropped too, so no half-read layout is returned.
    EXPECT_TRUE(r.fields.empty());
  }
}

TEST_F(VarFileTest, UserDataBeyondOneLongFrameAreRefused) {
  // Records of DIF 07h (8 bytes) fill the answer: 24 of them end at 259.
  for (int p = 20; p <= 261; p += 10) {
    rx.put(p, 0x07);
    rx.put(p + 1, 0x13);
  }
  // 259 - 8 + 1 = 252 bytes; with the C-, A- and CI-field that is 255, the most a one-byte length
  // field can hold.
  EXPECT_EQ(read("Last 24 D\n").dataLength, 252);
  EXPECT_EQ(read("Last 24 D\nPADR\n").error,
            "Error: file " + (dir_ / "TEST.VAR").string() +
                " line 2: address record at position 260, past 261");
  // Record 23 ends at 249 and the address record at 252, which still fits; the 10 bytes of the
  // block would then reach 262.
  EXPECT_NE(read("Last 23 D\nPADR\n*SPECIFIC*\n").error, "");
}

TEST_F(VarFileTest, FoundWhateverTheCaseOfItsName) {
  std::ofstream(dir_ / "SecAdr.Var") << "IDNR\n";
  const VarFileResult r = readVarFile((dir_ / "SECADR.VAR").string(), rx, tx);
  EXPECT_EQ(r.ioResult, 0);
  EXPECT_EQ(r.fields.size(), 1u);
}

TEST_F(VarFileTest, MissingFileChangesNothing) {
  // Compared with a copy, since a file that cannot be opened must leave the telegram as it was.
  const Telegram before = tx;
  const VarFileResult r = readVarFile((dir_ / "NONE.VAR").string(), rx, tx);
  EXPECT_EQ(r.ioResult, ENOENT);
  EXPECT_TRUE(r.fields.empty());
  EXPECT_EQ(tx.bytes, before.bytes);
}

TEST(FieldBytes, ByteOrdersAndTheTypedNumberRule) {
  Telegram t;
  // The bytes are given most significant first and true stores them reversed, so 34h lands at the
  // lower position. fieldNumber with true undoes this, while fieldHex with false shows them as
  // they are stored.
  putFieldBytes(t, 10, {0x12, 0x34}, true);
  EXPECT_EQ(t.at(10), 0x34);
  EXPECT_EQ(t.at(11), 0x12);
  EXPECT_EQ(fieldNumber(t, 10, 2, true), 0x1234u);
  EXPECT_EQ(fieldHex(t, 10, 2, false), "3412");
  // Too large for the field: wraps in the most significant byte.
  EXPECT_EQ(numberToBytes(300, 1), (std::vector<uint8_t>{0x2C}));
  // Only the low two bytes, 4567h, remain.
  EXPECT_EQ(numberToBytes(0x1234567, 2), (std::vector<uint8_t>{0x45, 0x67}));
  EXPECT_EQ(numberToBytes(999999999999999999ull, 8),
            (std::vector<uint8_t>{0x0D, 0xE0, 0xB6, 0xB3, 0xA7, 0x63, 0xFF, 0xFF}));
  // Short or odd input is filled with zeros on the left, so the digits keep their value.
  EXPECT_EQ(hexToBytes("1", 2), (std::vector<uint8_t>{0x00, 0x01}));
  EXPECT_EQ(hexToBytes("abc", 2), (std::vector<uint8_t>{0x0A, 0xBC}));
}

} // namespace
} // namespace mbus

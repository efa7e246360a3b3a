// The request decoder over the requests this master sends: the user-data
// file of the examples, the writes of the RAM Write dialogs, selections,
// baud-rate switches and the short frames.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/hex.h"
#include "common/text_output.h"
#include "decode/request.h"
#include "link/frames.h"
#include "link/test_slave.h"

namespace mbus {
namespace {

// Reads pairs of hex digits into positions 1 onward and adds no framing, so it serves for whole
// frames, for bare C A CI sequences and for the data part alone.
Telegram ofHex(const std::string &text) {
  Telegram t;
  std::istringstream in(text);
  for (uint8_t b : readHexPairs(in))
    t.append(b);
  return t;
}

// A long frame the master builds: C A CI and data.
Telegram longFrame(uint8_t c, uint8_t a, uint8_t ci, const std::string &data) {
  Telegram tx;
  const Telegram d = ofHex(data);
  // The start bytes, both lengths, C, A and CI take positions 1 to 7, so the data begins at 8.
  for (int i = 1; i <= d.length; ++i)
    tx.put(7 + i, d.at(i));
  buildLongFrame(tx, c, a, ci, static_cast<uint8_t>(d.length));
  return tx;
}

std::string textOf(const Telegram &tx) {
  // Control codes are made visible in the text, so none can disappear unnoticed from a compared
  // line.
  StringOutput out(StringOutput::ControlCodes::show);
  writeRequest(out, tx, Config{});
  return out.text();
}

TEST(RequestDecoder, TheRequestsOfThisMaster) {
  std::ifstream file(MBUS_SOURCE_DIR "/examples/TEST.SND");
  std::stringstream sndFile;
  sndFile << file.rdbuf();
  const Telegram snd = ofHex(sndFile.str());
  // The file holds C, A, CI and data without start bytes, lengths or checksum. frameOfSndUd has to
  // add these before the telegram can stand among the frames below.
  ASSERT_EQ(requestForm(snd), RequestForm::sndUd);
  const std::optional<Telegram> sndFrame = frameOfSndUd(snd);
  ASSERT_TRUE(sndFrame);
  uint8_t frameErrors = 0;
  checkAnswer(*sndFrame, false, frameErrors);
  // checkAnswer judges the telegram as a slave's answer, and the C-field of a SND_UD is not one.
  // That one error bit is masked out, and every other bit must be clear.
  EXPECT_EQ(frameErrors & ~frameerr::InvalidCField, 0) << "a whole frame with its checksum";

  // The dates can be traced by hand. In 05 0E 35 C3 the minute is 5 and the hour 14; 35h holds day
  // 21 and the low year bits 1, C3h holds month 3 and the high year bits 12, so the year is 1 + 8
  // * 12 = 97. Under CI 55h the same date is sent as C3 35.
  struct Case {
    const char *what;
    Telegram tx;
    std::vector<std::string> lines; // each found in the text, in order
  } cases[] = {
      {"TEST.SND: energy written to the heat meter at address 1",
       *sndFrame,
       {"SND_UD to 1, FCB 0, CI 51h: data send, least significant byte first",
        "  1: instant. Unit   0  Tariff   0  Storage-No.   0", "     energy = 100000 kWh"}},
      {"SND_NKE broadcast", ofHex("10 40 FF 3F 16"), {"SND_NKE to 255\n"}},
      {"REQ_UD2 with FCB", ofHex("10 7B 01 7C 16"), {"REQ_UD2 to 1, FCB 1\n"}},
      {"REQ_UD1 without FCB", ofHex("10 5A 05 5F 16"), {"REQ_UD1 to 5, FCB 0\n"}},
      {"primary address write (Primary Adr.)",
       longFrame(0x73, 254, 0x51, "01 7A 11"),
       {"SND_UD to 254, FCB 1, CI 51h", "bus address = 17"}},
      {"date and time write, least significant byte first",
       longFrame(0x53, 254, 0x51, "04 6D 05 0E 35 C3"),
       {"CI 51h", "time point = 21.03.`97 14:05"}},
      {"date write of a most-significant-first slave",
       longFrame(0x53, 254, 0x55, "02 6D C3 35"),
       {"CI 55h: data send, most significant byte first", "time point = 21.03.`97"}},
      {"secondary address write (Secondary Adr.)",
       longFrame(0x53, 254, 0x51, "07 79 21 43 65 87 AD 10 01 04"),
       {"CI 51h", "identification # = "}},
      {"MKII date: manufacturer data",
       longFrame(0x53, 254, 0x51, "0F 04 57 02 EC A6 00 15 03"),
       {"man.specific data = $045702ECA6001503"}},
      {"a data image written back (Structured, KAVORINT.VAR)",
       longFrame(0x53, 254, 0x51, "78 56 34 12 AD 10 01 04 FF FF FF FF 04 06 39 30 00 00"),
       {"  data image: ID-No. 12345678  Man. DEM  Version 1  Medium Heat(out)",
        "     energy = 12345 kWh"}},
      {"digital output forwarded",
       longFrame(0x53, 7, 0x51, "01 FD 1A 03"),
       {"SND_UD to 7", "digital output"}},
      {"selection, least significant byte first, with fabrication number",
       longFrame(0x53, 253, 0x52, "78 56 34 12 24 40 01 07 0C 78 34 12 00 00"),
       {"CI 52h: selection, least significant byte first",
        "  ID-No. 12345678  Man. 4024h PAD  Version 01h  Medium 07h Water", "  Fab.-No. 00001234"}},
      {"wildcard selection, most significant byte first",
       longFrame(0x53, 253, 0x56, "1F FF FF FF FF FF FF FF"),
       {"CI 56h: selection, most significant byte first",
        "  ID-No. 1FFFFFFF  Man. any  Version any  Medium any"}},
      {"selection by identification number",
       longFrame(0x53, 253, 0x55, "12 34 56 78"),
       {"selection by identification number", "  ID-No. 12345678\n"}},
      {"baud-rate switch at start-up",
       longFrame(0x53, 255, 0xBB, ""),
       {"SND_UD to 255, FCB 0, CI BBh: baud rate 2400 Bd\n"}},
      {"application reset", longFrame(0x53, 1, 0x50, ""), {"CI 50h: application reset\n"}},
      {"RAM write", longFrame(0x53, 254, 0xB2, "01 02"), {"write RAM", "  data: 01 02"}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(requestForm(c.tx), RequestForm::frame) << c.what;
    const std::string text = textOf(c.tx);
    size_t at = 0;
    for (const std::string &line : c.lines) {
      // Each search starts behind the last match, which makes the order count. A line that is
      // missing leaves the start where it was, so the lines after it are still checked and
      // reported.
      const size_t found = text.find(line, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": \"" << line << "\" in\n" << text;
      if (found != std::string::npos)
        at = found + line.size();
    }
  }
}

TEST(RequestDecoder, JsonAndForms) {
  const Config config;
  const std::string sel =
      requestJson(longFrame(0x53, 253, 0x52, "78 56 34 12 FF FF FF FF"), config);
  // FCB is bit 20h of the C-field: clear in 53h, set in 73h.
  EXPECT_NE(sel.find("\"request\":\"SND_UD\",\"address\":253,\"cField\":\"53\",\"fcb\":false"),
            std::string::npos)
      << sel;
  // JSON keeps the wildcard as its raw FFFF, where the text output says "any".
  EXPECT_NE(sel.find("\"selection\":{\"id\":\"12345678\",\"manufacturer\":\"FFFF\""),
            std::string::npos)
      << sel;
  const std::string write = requestJson(longFrame(0x53, 254, 0x51, "04 06 A0 86 01 00"), config);
  EXPECT_NE(write.find("\"records\":[{"), std::string::npos) << write;
  // A0 86 01 00 is 100000, and the VIF gives it in kWh. The number is already scaled to the SI
  // unit, 100000 * 10^3 = 100000000 Wh, so the exponent beside it must not be applied again.
  EXPECT_NE(write.find("\"number\":100000000,\"exponent\":3,\"siUnit\":\"Wh\""), std::string::npos)
      << write;
  EXPECT_NE(requestJson(longFrame(0x53, 255, 0xBD, ""), config).find("\"baudRate\":9600"),
            std::string::npos);

  // C, A and CI are the least that counts as a bare SND_UD, so 53 FE 52 passes and 53 FE does not.
  // 48h has the direction bit 40h of a request but is not a request's C-field, so that bit alone
  // must not decide.
  struct FormCase {
    const char *hex;
    RequestForm form;
  } forms[] = {
      {"10 7B 01 7C 16", RequestForm::frame},
      {"68 03 03 68 53 FE 52 A3 16", RequestForm::frame},
      {"53 FE 52", RequestForm::sndUd},
      {"73 01 51 01 7A 05", RequestForm::sndUd},
      {"E5", RequestForm::none},
      {"10 00 05 05 16", RequestForm::none},             // CON_ACK
      {"68 03 03 68 08 01 72 7B 16", RequestForm::none}, // RSP_UD
      {"53 FE", RequestForm::none},                      // too short
      {"00 11 22 33", RequestForm::none},
      {"68 03 03 68 48 01 72 BB 16", RequestForm::none}, // an answer with an invalid C-field
      {"10 4B 01 4C 16", RequestForm::frame},            // REQ_UD2 without FCV
  };
  for (const auto &f : forms)
    EXPECT_EQ(requestForm(ofHex(f.hex)), f.form) << f.hex;
}

} // namespace
} // namespace mbus

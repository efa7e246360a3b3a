#include "decode/request.h"

#include "common/hex.h"
#include "decode/header_fields.h"
#include "decode/json_readout.h"
#include "decode/readout.h"
#include "decode/record_parser.h"

namespace mbus {

namespace {

// What the CI-field of a SND_UD asks for (EN 13757-3, CI-field codes).
enum class CiUse : uint8_t {
  applicationReset, // 50h
  dataLsb,          // 51h: records, least significant byte first
  dataMsb,          // 55h: records, most significant byte first
  selectLsb,        // 52h: secondary address, least significant byte first
  selectMsb,        // 56h: most significant byte first
  selectId,         // 55h with 4 bytes to 253: identification number only
  synchronize,      // 54h
  ramRead,          // B1h
  ramWrite,         // B2h: a data image written back as it was read
  baudRate,         // B8h-BFh
  other,
};

struct Parsed {
  bool isLong = false;
  uint8_t c = 0, a = 0, ci = 0;
  int dataStart = 8; // user data: positions dataStart to dataEnd
  int dataEnd = 7;
  int dataLength() const { return dataEnd - dataStart + 1; }
};

Parsed parse(const Telegram &tx) {
  Parsed p;
  if (tx.at(1) == 0x68) {
    p.isLong = true;
    p.c = tx.at(5);
    p.a = tx.at(6);
    p.ci = tx.at(7);
    // The length field counts C, A and CI; a frame cut short ends its data
    // before its own checksum.
    const int byLength = tx.at(2) + 4;
    const int byCount = tx.length - 2;
    p.dataEnd = byLength < byCount ? byLength : byCount;
    if (p.dataEnd < 7)
      p.dataEnd = 7;
  } else {
    p.c = tx.at(2);
    p.a = tx.at(3);
  }
  return p;
}

// The function of a C-field without FCB and FCV (EN 13757-2).
uint8_t function(uint8_t c) { return c & 0xCF; }
bool fcv(uint8_t c) { return (c & 0x10) != 0; }
bool fcb(uint8_t c) { return (c & 0x20) != 0; }

std::string_view requestName(const Parsed &p) {
  if (!p.isLong) {
    if (p.c == 0x40)
      return "SND_NKE";
    if (function(p.c) == 0x4B)
      return "REQ_UD2";
    if (function(p.c) == 0x4A)
      return "REQ_UD1";
    return "short frame";
  }
  if (function(p.c) == 0x43)
    return "SND_UD";
  return "long frame";
}

CiUse ciUse(const Parsed &p) {
  const uint8_t ci = p.ci;
  if (ci >= 0xB8 && ci <= 0xBF)
    return CiUse::baudRate;
  switch (ci) {
  case 0x50:
    return CiUse::applicationReset;
  case 0x51:
    return CiUse::dataLsb;
  case 0x52:
    return CiUse::selectLsb;
  case 0x54:
    return CiUse::synchronize;
  case 0x55:
    // The short selection by identification number shares its CI-field with
    // the data send of most significant byte first.
    return p.a == 253 && p.dataLength() == 4 ? CiUse::selectId : CiUse::dataMsb;
  case 0x56:
    return CiUse::selectMsb;
  case 0xB1:
    return CiUse::ramRead;
  case 0xB2:
    return CiUse::ramWrite;
  default:
    return CiUse::other;
  }
}

std::string ciText(const Parsed &p) {
  switch (ciUse(p)) {
  case CiUse::applicationReset:
    return "application reset";
  case CiUse::dataLsb:
    return "data send, least significant byte first";
  case CiUse::dataMsb:
    return "data send, most significant byte first";
  case CiUse::selectLsb:
    return "selection, least significant byte first";
  case CiUse::selectMsb:
    return "selection, most significant byte first";
  case CiUse::selectId:
    return "selection by identification number";
  case CiUse::synchronize:
    return "synchronize action";
  case CiUse::ramRead:
    return "read RAM";
  case CiUse::ramWrite:
    return "write RAM";
  case CiUse::baudRate:
    return "baud rate " + std::to_string(300u << (p.ci - 0xB8)) + " Bd";
  case CiUse::other:
    break;
  }
  return "CI-field";
}

// The request's bytes as an answer with the variable data structure (CI
// 72h, or 76h for most significant byte first): the header texts and the
// record walk then read a selection's secondary address, a data image's
// header and the records of a write as they read an answer's.
Telegram asAnswer(const Telegram &tx, bool msbFirstOrder) {
  Telegram view = tx;
  view.put(7, msbFirstOrder ? 0x76 : 0x72);
  return view;
}

bool isSelection(CiUse u) {
  return u == CiUse::selectLsb || u == CiUse::selectMsb || u == CiUse::selectId;
}
bool isDataSend(CiUse u) { return u == CiUse::dataLsb || u == CiUse::dataMsb; }

// A write of a whole data image read before: the answer's user data sent
// back with the access number, status and signature (positions 16 to 19)
// set to FFh, so its first 12 bytes are a header, not records.
bool isDataImage(const Telegram &tx, const Parsed &p) {
  if (p.dataLength() < 12)
    return false;
  for (int q = 16; q <= 19; ++q)
    if (tx.at(q) != 0xFF)
      return false;
  return true;
}

std::string hexBytes(const Telegram &t, int from, int to, std::string_view separator) {
  std::string s;
  for (int q = from; q <= to; ++q) {
    if (q > from)
      s += separator;
    s += byteToHex(t.at(q));
  }
  return s;
}

// The secondary address of a selection in display order: identification
// number, manufacturer, version, medium; FFh (Fh digits) are wildcards.
struct SelectionFields {
  std::string id;      // 8 hexadecimal digits, Fh digits the wildcards
  std::string man;     // 4 digits, FFFF for any
  std::string version; // 2 digits
  std::string medium;  // 2 digits
  std::string fab;     // 8 digits when the enhanced form carries one
  std::string manText; // the letters, or empty
  std::string mediumText;
};

SelectionFields selectionFields(const Telegram &tx, const Parsed &p, CiUse use) {
  SelectionFields f;
  const bool msb = use != CiUse::selectLsb;
  const Telegram view = asAnswer(tx, msb);
  f.id = idNumberText(view);
  if (use == CiUse::selectId)
    return f;
  const uint8_t manHigh = msb ? tx.at(12) : tx.at(13), manLow = msb ? tx.at(13) : tx.at(12);
  f.man = byteToHex(manHigh) + byteToHex(manLow);
  f.version = byteToHex(tx.at(14));
  f.medium = byteToHex(tx.at(15));
  if (f.man != "FFFF") {
    const std::string letters = manufacturerText(view);
    if (letters.size() == 4 && letters[3] == ' ')
      f.manText = letters.substr(0, 3);
  }
  if (tx.at(15) != 0xFF)
    f.mediumText = std::string(mediumText(view));
  // The enhanced form: DIF 0Ch, VIF 78h and the fabrication number in BCD.
  if (p.dataLength() == 14 && tx.at(16) == 0x0C && tx.at(17) == 0x78)
    for (int i = 0; i < 4; ++i)
      f.fab += byteToHex(tx.at(msb ? 18 + i : 21 - i));
  return f;
}

// Where the records of a SND_UD begin, and the view they are walked in;
// 0 when its user data hold no records.
int recordStart(const Telegram &tx, const Parsed &p) {
  if (!p.isLong || function(p.c) != 0x43 || !isDataSend(ciUse(p)) || p.dataLength() <= 0)
    return 0;
  return isDataImage(tx, p) ? kFirstRecordPosition : 8;
}

template <typename OnRecord>
RecordWalk walkFrom(const Telegram &view, int start, const Config &config, OnRecord &&onRecord) {
  RecordWalk walk;
  walk.position = static_cast<uint16_t>(start);
  DataRecord record;
  for (;;) {
    decodeNextRecord(view, config, walk, record);
    if (walk.endOfData)
      return walk;
    onRecord(static_cast<const DataRecord &>(record));
  }
}

std::string fcbText(uint8_t c) {
  return fcv(c) ? std::string(", FCB ") + (fcb(c) ? "1" : "0") : "";
}

} // namespace

RequestForm requestForm(const Telegram &b) {
  // Only the C-fields of the requests a master sends count: a garbled
  // answer (an RSP_UD with C-field 48h) stays an answer with an invalid
  // C-field.
  if (b.at(1) == 0x10) {
    const uint8_t f = function(b.at(2));
    return b.length == 5 && (b.at(2) == 0x40 || f == 0x4B || f == 0x4A) ? RequestForm::frame
                                                                        : RequestForm::none;
  }
  if (b.at(1) == 0x68)
    return b.length >= 9 && b.at(4) == 0x68 && function(b.at(5)) == 0x43 ? RequestForm::frame
                                                                         : RequestForm::none;
  // A user-data file starts with the C-field of a SND_UD (53h or 73h, with
  // or without FCV).
  if (b.length >= 3 && function(b.at(1)) == 0x43)
    return RequestForm::sndUd;
  return RequestForm::none;
}

std::optional<Telegram> frameOfSndUd(const Telegram &b) {
  if (b.length < 3 || b.length > 255)
    return std::nullopt;
  Telegram t;
  const auto l = static_cast<uint8_t>(b.length);
  for (uint8_t x : {uint8_t(0x68), l, l, uint8_t(0x68)})
    t.append(x);
  uint8_t cs = 0;
  for (int q = 1; q <= b.length; ++q) {
    t.append(b.at(q));
    cs = static_cast<uint8_t>(cs + b.at(q));
  }
  t.append(cs);
  t.append(0x16);
  return t;
}

std::string requestSummary(const Telegram &tx) {
  const Parsed p = parse(tx);
  std::string s(requestName(p));
  s += " to " + std::to_string(p.a);
  if (p.c != 0x40)
    s += fcbText(p.c);
  if (requestName(p) == "short frame" || requestName(p) == "long frame")
    s += ", C-field " + byteToHex(p.c) + "h";
  if (p.isLong)
    s += ", CI " + byteToHex(p.ci) + "h: " + ciText(p);
  return s;
}

void writeRequest(TextOutput &out, const Telegram &tx, const Config &config) {
  const Parsed p = parse(tx);
  out.write(requestSummary(tx));
  out.lineEnd();
  if (!p.isLong)
    return;
  const CiUse use = ciUse(p);
  if (isSelection(use)) {
    const SelectionFields f = selectionFields(tx, p, use);
    std::string line = "  ID-No. " + f.id;
    if (use != CiUse::selectId) {
      line += "  Man. " + (f.man == "FFFF" ? std::string("any") : f.man + "h");
      if (!f.manText.empty())
        line += " " + f.manText;
      line += "  Version " + (f.version == "FF" ? std::string("any") : f.version + "h");
      line += "  Medium " + (f.medium == "FF" ? std::string("any") : f.medium + "h");
      if (!f.mediumText.empty())
        line += " " + f.mediumText;
    }
    out.write(line);
    out.lineEnd();
    if (!f.fab.empty()) {
      out.write("  Fab.-No. " + f.fab);
      out.lineEnd();
    }
    return;
  }
  if (const int start = recordStart(tx, p)) {
    const Telegram view = asAnswer(tx, use == CiUse::dataMsb);
    if (start == kFirstRecordPosition) {
      out.write("  data image: ID-No. " + idNumberText(view) + "  Man. " + manufacturerText(view) +
                " Version " + versionText(view) + "  Medium " + std::string(mediumText(view)));
      out.lineEnd();
    }
    int counter = 0;
    const RecordWalk walk = walkFrom(view, start, config, [&](const DataRecord &record) {
      writeRecordLines(out, ++counter, record);
    });
    writeOverrunLine(out, walk);
    if (!walk.manufacturerDataHead.empty()) {
      out.write("man.specific data = " + walk.manufacturerDataHead + walk.manufacturerDataTail);
      out.lineEnd();
    }
    return;
  }
  if (p.dataLength() > 0) {
    out.write("  data: " + hexBytes(tx, p.dataStart, p.dataEnd, " "));
    out.lineEnd();
  }
}

std::string requestJson(const Telegram &tx, const Config &config) {
  const Parsed p = parse(tx);
  const std::string_view name = requestName(p);
  std::string j = "{\"request\":" + jsonText(name) + ",\"address\":" + std::to_string(p.a) +
                  ",\"cField\":" + jsonText(byteToHex(p.c));
  if (p.c != 0x40 && fcv(p.c))
    j += std::string(",\"fcb\":") + (fcb(p.c) ? "true" : "false");
  if (!p.isLong)
    return j + "}";
  const CiUse use = ciUse(p);
  j += ",\"ciField\":" + jsonText(byteToHex(p.ci)) + ",\"ci\":" + jsonText(ciText(p));
  if (use == CiUse::baudRate)
    j += ",\"baudRate\":" + std::to_string(300u << (p.ci - 0xB8));
  if (isSelection(use)) {
    const SelectionFields f = selectionFields(tx, p, use);
    j += ",\"selection\":{\"id\":" + jsonText(f.id);
    if (use != CiUse::selectId)
      j += ",\"manufacturer\":" + jsonText(f.man) + ",\"version\":" + jsonText(f.version) +
           ",\"medium\":" + jsonText(f.medium);
    if (!f.fab.empty())
      j += ",\"fabricationNumber\":" + jsonText(f.fab);
    return j + "}}";
  }
  if (const int start = recordStart(tx, p)) {
    const Telegram view = asAnswer(tx, use == CiUse::dataMsb);
    if (start == kFirstRecordPosition)
      j += ",\"image\":{\"id\":" + jsonText(idNumberText(view)) +
           ",\"manufacturer\":" + jsonText(manufacturerText(view)) +
           ",\"version\":" + jsonText(versionText(view)) +
           ",\"medium\":" + jsonText(mediumText(view)) + "}";
    j += ",\"records\":[";
    int counter = 0;
    const RecordWalk walk = walkFrom(view, start, config, [&](const DataRecord &record) {
      j += counter++ ? "," : "";
      j += recordJson(view, record);
    });
    j +=
        "],\"manufacturerData\":" + jsonText(walk.manufacturerDataHead + walk.manufacturerDataTail);
    j += std::string(",\"overrun\":") + (walk.overrun ? "true" : "false");
    return j + "}";
  }
  return j + ",\"data\":" + jsonText(hexBytes(tx, p.dataStart, p.dataEnd, "")) + "}";
}

} // namespace mbus

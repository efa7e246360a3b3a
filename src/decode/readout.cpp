#include "decode/readout.h"

#include <charconv>

#include "decode/header_fields.h"

namespace mbus {

namespace {

// Writes text right-aligned in at least width columns.
void writeRight(TextOutput &out, std::string_view text, int width) {
  static constexpr std::string_view kBlanks = "                                ";
  if (static_cast<int>(text.size()) < width)
    out.write(kBlanks.substr(0, static_cast<size_t>(width) - text.size()));
  out.write(text);
}

void writeNumber(TextOutput &out, unsigned value, int width) {
  char buf[12];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  writeRight(out, std::string_view(buf, static_cast<size_t>(res.ptr - buf)), width);
}

std::string right(std::string_view text, size_t width) {
  std::string s;
  if (text.size() < width)
    s.assign(width - text.size(), ' ');
  s.append(text);
  return s;
}

std::string right(unsigned value, size_t width) { return right(std::to_string(value), width); }

} // namespace

bool isVariableStructure(const Telegram &rx) { return rx.at(7) == 0x72 || rx.at(7) == 0x76; }
bool isFixedStructure(const Telegram &rx) { return rx.at(7) == 0x73 || rx.at(7) == 0x77; }

void writeStateText(TextOutput &out, const Telegram &rx) {
  out.write("         State: ");
  out.write(statusText(rx));
  out.write("h");
}

void writeIdentificationLine(TextOutput &out, const Telegram &rx) {
  out.write("ID: ");
  out.write(idNumberText(rx));
  out.write("  Man: ");
  out.write(manufacturerText(rx));
  out.gotoColumn(24);
  out.write(" Gen:");
  out.write(versionText(rx));
  out.gotoColumn(34);
  out.write(" TC: ");
  out.write(accessNumberText(rx));
  out.lineEnd();
}

void writeMediumLine(TextOutput &out, const Telegram &rx) {
  out.write("Medium: ");
  out.write(mediumText(rx));
  out.lineEnd();
}

void writeFixedCounterLines(TextOutput &out, const Telegram &rx) {
  std::string v1, u1, v2, u2;
  fixedCounterText(rx, 1, v1, u1);
  fixedCounterText(rx, 2, v2, u2);
  out.write("No 1= ");
  writeRight(out, v1, 10);
  out.write(" ");
  out.write(u1);
  // The unit takes 7 columns, with at least one blank after it.
  out.write(std::string(u1.size() < 6 ? 7 - u1.size() : 1, ' '));
  out.write("  No 2=");
  writeRight(out, v2, 10);
  out.write(" ");
  out.write(u2);
  out.lineEnd();
  out.lineEnd();
}

void writeRecordLines(TextOutput &out, int counter, const DataRecord &record) {
  out.setTextColor(4);
  writeNumber(out, static_cast<unsigned>(counter), 3);
  out.write(": ");
  out.setTextColor(0);
  writeRight(out, record.functionText, 3);
  out.write(" ");
  if (record.allSubunits) {
    out.write("all Units ");
  } else {
    out.write("Unit ");
    writeNumber(out, record.subunit, 3);
    out.write("  ");
  }
  if (record.allTariffs) {
    out.write("all Tariffs ");
  } else {
    out.write("Tariff ");
    writeNumber(out, record.tariff, 3);
    out.write("  ");
  }
  if (record.allStorage) {
    out.write("all Storage-No.");
  } else {
    out.write("Storage-No. ");
    writeNumber(out, record.storageNumber, 3);
  }
  out.lineEnd();
  out.write("     ");
  out.write(record.quantityText);
  out.write(" = ");
  out.write(record.valueText);
  out.write(record.unitText);
  out.lineEnd();
}

std::string manufacturerDataText(const RecordWalk &walk) {
  if (walk.manufacturerDataHead.empty())
    return {};
  return "man.specific data = " + walk.manufacturerDataHead + walk.manufacturerDataTail;
}

WalkResult writeRecords(TextOutput &out, const Telegram &rx, const Config &config,
                        RecordWalkHooks &hooks) {
  WalkResult result;
  DataRecord record;
  for (;;) {
    decodeNextRecord(rx, config, out, result.walk, record);
    if (result.walk.endOfData)
      break;
    ++result.records;
    hooks.beforeRecord(result.records, out);
    writeRecordLines(out, result.records, record);
    hooks.afterRecord(result.records, record, out);
  }
  if (!result.walk.manufacturerDataHead.empty()) {
    const std::string line = manufacturerDataText(result.walk);
    out.write(line);
    out.lineEnd();
    hooks.afterManufacturerData(line);
  }
  if (result.walk.moreRecordsFollow) {
    out.write(kMoreRecordsText);
    out.lineEnd();
  }
  out.lineEnd();
  return result;
}

void writeReadout(TextOutput &out, const Telegram &rx, const Config &config,
                  RecordWalkHooks &hooks) {
  writeIdentificationLine(out, rx);
  writeMediumLine(out, rx);
  if (isFixedStructure(rx))
    writeFixedCounterLines(out, rx);
  else if (isVariableStructure(rx))
    writeRecords(out, rx, config, hooks);
}

std::array<std::string, 6> headerLogLines(const Telegram &rx) {
  return {" State : " + statusText(rx),       "    ID : " + idNumberText(rx),
          "   Man : " + manufacturerText(rx), "   Gen : " + versionText(rx),
          "    TC : " + accessNumberText(rx), "Medium : " + std::string(mediumText(rx))};
}

std::array<std::string, 2> fixedCounterLogLines(const Telegram &rx) {
  std::string v1, u1, v2, u2;
  fixedCounterText(rx, 1, v1, u1);
  fixedCounterText(rx, 2, v2, u2);
  return {"No 1   : " + right(v1, 10) + " " + u1, "No 2   :" + right(v2, 10) + " " + u2};
}

std::array<std::string, 2> recordLogLines(int counter, const DataRecord &record) {
  return {right(static_cast<unsigned>(counter), 3) + ": Unit " + right(record.subunit, 2) + " " +
              right(record.functionText, 3) + " Storage-No. " + right(record.storageNumber, 2) +
              " Tariff " + right(record.tariff, 2),
          "     " + record.quantityText + " = " + record.valueText + record.unitText};
}

} // namespace mbus

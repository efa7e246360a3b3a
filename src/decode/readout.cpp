#include "decode/readout.h"

#include <charconv>
#include <cstring>

#include "decode/header_fields.h"
#include "decode/security.h"

namespace mbus {

namespace {

// Writes text right-aligned in at least width columns.
void writeRight(TextOutput &out, std::string_view text, int width) {
  static constexpr std::string_view kBlanks = "                                ";
  if (static_cast<int>(text.size()) < width)
    out.write(kBlanks.substr(0, static_cast<size_t>(width) - text.size()));
  out.write(text);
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
  const std::string status = statusText(rx);
  out.write(status);
  if (status != "-")
    out.write("h");
}

namespace {

// "ID: ... Man: ..." with " Gen:" at column 24 and " TC: " at column 34, then
// "Medium: ...". Each ends its line.
void writeIdentificationLine(TextOutput &out, const Telegram &rx) {
  // Each run of text between the column moves goes out in one piece.
  const std::string id = idNumberText(rx), man = manufacturerText(rx);
  char buf[64];
  char *p = buf;
  std::memcpy(p, "ID: ", 4);
  p += 4;
  std::memcpy(p, id.data(), id.size());
  p += id.size();
  std::memcpy(p, "  Man: ", 7);
  p += 7;
  std::memcpy(p, man.data(), man.size());
  p += man.size();
  out.write({buf, static_cast<size_t>(p - buf)});
  out.gotoColumn(24);
  const std::string version = versionText(rx), access = accessNumberText(rx);
  p = buf;
  std::memcpy(p, " Gen:", 5);
  std::memcpy(p + 5, version.data(), version.size());
  out.write({buf, 5 + version.size()});
  out.gotoColumn(34);
  std::memcpy(p, " TC: ", 5);
  std::memcpy(p + 5, access.data(), access.size());
  out.write({buf, 5 + access.size()});
  out.lineEnd();
}

void writeMediumLine(TextOutput &out, const Telegram &rx) {
  const std::string_view medium = mediumText(rx);
  char buf[8 + 32];
  if (medium.size() <= 32) {
    std::memcpy(buf, "Medium: ", 8);
    std::memcpy(buf + 8, medium.data(), medium.size());
    out.write({buf, 8 + medium.size()});
  } else {
    out.write("Medium: ");
    out.write(medium);
  }
  out.lineEnd();
}

} // namespace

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

namespace {

// "  0" .. "999": a number right-aligned in three columns, four bytes a row
// so that one fixed-size copy moves it.
constexpr auto kThreeColumns = [] {
  std::array<std::array<char, 4>, 1000> t{};
  for (unsigned v = 0; v < 1000; ++v) {
    t[v] = {' ', ' ', ' ', '\0'};
    unsigned x = v;
    int i = 2;
    do {
      t[v][static_cast<size_t>(i--)] = static_cast<char>('0' + x % 10);
      x /= 10;
    } while (x != 0);
  }
  return t;
}();

// A record's lines are composed into fixed buffers without a bound
// check: a record's texts hold at most kMaxText characters each, so the
// longest line is known, and each buffer holds it plus the block that the
// last appendTextBlock may copy past it.
constexpr size_t kLongestNumber = 10;                          // number3 beyond 999
constexpr size_t kLongestCounter = kLongestNumber + 2;         // "nnn: "
constexpr size_t kLongestHeaderLine = 2 + kMaxText + 1         // function right-aligned
                                      + 5 + kLongestNumber + 2 // "Unit n  "
                                      + 7 + kLongestNumber + 2 // "Tariff n  "
                                      + 12 + kLongestNumber;   // "Storage-No. n"
constexpr size_t kLongestValueLine = 5 + kMaxText + 3 + kMaxText + kMaxText;

// A line composed at a cursor that lives apart from the buffer, so that it
// stays in a register: a cursor inside the object that holds the buffer would
// be stored and loaded again around every byte written through a char
// pointer. Every write stays within kTextBlock bytes past the line's end
// (number3 writes one byte past its three columns, add up to a whole block),
// so a Buffer of blockRoom(Longest) bytes holds a line of Longest bytes.
template <size_t Longest> class FastLine {
public:
  using Buffer = std::array<char, blockRoom(Longest)>;
  explicit FastLine(Buffer &buf) : buf_(buf.data()), p_(buf.data()) {}

  template <size_t N> void lit(const char (&s)[N]) {
    std::memcpy(p_, s, N - 1);
    p_ += N - 1;
  }
  void add(const RecordText &t) { p_ = appendTextBlock(p_, t.storage(), t.size()); }
  // Right-aligned in at least three columns.
  void number3(unsigned v) {
    if (v < 1000) {
      std::memcpy(p_, kThreeColumns[v].data(), 4);
      p_ += 3;
      return;
    }
    p_ = std::to_chars(p_, p_ + kLongestNumber, v).ptr;
  }
  void right3(const RecordText &t) {
    for (size_t i = t.size(); i < 3; ++i)
      *p_++ = ' ';
    add(t);
  }
  std::string_view text() const { return {buf_, static_cast<size_t>(p_ - buf_)}; }

private:
  char *buf_;
  char *p_;
};

using CounterText = FastLine<kLongestCounter>;
using HeaderLine = FastLine<kLongestHeaderLine>;
using ValueLine = FastLine<kLongestValueLine>;

void composeHeaderLine(HeaderLine &line, const DataRecord &record) {
  line.right3(record.functionText);
  line.lit(" ");
  if (record.allSubunits) {
    line.lit("all Units ");
  } else {
    line.lit("Unit ");
    line.number3(record.subunit);
    line.lit("  ");
  }
  if (record.allTariffs) {
    line.lit("all Tariffs ");
  } else {
    line.lit("Tariff ");
    line.number3(record.tariff);
    line.lit("  ");
  }
  if (record.allStorage) {
    line.lit("all Storage-No.");
  } else {
    line.lit("Storage-No. ");
    line.number3(record.storageNumber);
  }
}

void composeValueLine(ValueLine &line, const DataRecord &record) {
  line.lit("     ");
  line.add(record.quantityText);
  line.lit(" = ");
  line.add(record.valueText);
  line.add(record.unitText);
}

} // namespace

// The three pieces are composed before the first goes out: the sink's copy
// of a piece then finds its bytes stored, not still on their way from the
// many small stores that composed it.
void writeRecordLines(TextOutput &out, int counter, const DataRecord &record) {
  CounterText::Buffer counterBuffer;
  HeaderLine::Buffer headerBuffer;
  ValueLine::Buffer valueBuffer;
  CounterText c(counterBuffer);
  HeaderLine h(headerBuffer);
  ValueLine v(valueBuffer);
  c.number3(static_cast<unsigned>(counter));
  c.lit(": ");
  composeHeaderLine(h, record);
  composeValueLine(v, record);
  out.setTextColor(4);
  out.write(c.text());
  out.setTextColor(0);
  out.write(h.text());
  out.lineEnd();
  out.write(v.text());
  out.lineEnd();
}

void writeOverrunLine(TextOutput &out, const RecordWalk &walk) {
  if (!walk.overrun)
    return;
  out.write(kOverrunText);
  out.lineEnd();
}

namespace {

// "man.specific data = " with the head and the tail.
std::string manufacturerDataText(const RecordWalk &walk) {
  return "man.specific data = " + walk.manufacturerDataHead + walk.manufacturerDataTail;
}

void writeRecords(TextOutput &out, const Telegram &answer, const Config &config,
                  ReadoutHooks &hooks, ReadoutStyle style, bool log) {
  Telegram plain;
  const Opened opened = openTelegram(answer, config.meterKeys.get(), plain);
  if (!opened.readable()) {
    // Encrypted records that cannot be read show no value at all.
    out.write(opened.error);
    out.lineEnd();
    if (log)
      hooks.log({opened.error});
    if (style == ReadoutStyle::screen)
      out.lineEnd();
    return;
  }
  const Telegram &rx = recordsOf(opened, answer, plain);
  int counter = 0;
  const RecordWalk walk = walkRecords(rx, config, [&](const DataRecord &record) {
    ++counter;
    // The screen and the log count records in a byte.
    if (static_cast<uint8_t>(counter) % 11 == 0)
      hooks.pageBreak(out);
    writeRecordLines(out, counter, record);
    if (log) {
      const auto lines = recordLogLines(static_cast<uint8_t>(counter), record);
      hooks.log({lines[0], lines[1]});
    }
    hooks.afterRecord(counter, record, out);
  });
  writeOverrunLine(out, walk);
  if (walk.lengthUnknown) {
    const std::string why = lengthUnknownText(walk);
    const std::string rest = "undecoded data = " + walk.undecoded;
    for (const std::string &line : {why, rest}) {
      out.write(line);
      out.lineEnd();
    }
    if (log)
      hooks.log({why, rest});
  }
  if (!walk.manufacturerDataHead.empty()) {
    const std::string line = manufacturerDataText(walk);
    out.write(line);
    out.lineEnd();
    if (log)
      hooks.log({line});
  }
  if (style == ReadoutStyle::listing)
    return;
  if (walk.moreRecordsFollow) {
    out.write(kMoreRecordsText);
    out.lineEnd();
  }
  out.lineEnd();
}

} // namespace

void writeReadout(TextOutput &out, const Telegram &rx, const Config &config, ReadoutHooks &hooks,
                  ReadoutStyle style) {
  const bool log = hooks.logsLines();
  writeIdentificationLine(out, rx);
  writeMediumLine(out, rx);
  if (log) {
    const auto h = headerLogLines(rx);
    hooks.log({h[0], h[1], h[2], h[3], h[4], h[5]});
  }
  if (isFixedStructure(rx)) {
    if (style == ReadoutStyle::screen) {
      writeFixedCounterLines(out, rx);
      if (log) {
        const auto counters = fixedCounterLogLines(rx);
        hooks.log({counters[0], counters[1]});
      }
    }
  } else if (isVariableStructure(rx) || isShortHeader(rx)) {
    writeRecords(out, rx, config, hooks, style, log);
  }
  if (log)
    hooks.log({"", ""});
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

namespace {
std::string valueLogLine(const DataRecord &record) {
  std::string line = "     ";
  line += record.quantityText;
  line += " = ";
  line += record.valueText;
  line += record.unitText;
  return line;
}
} // namespace

std::array<std::string, 2> recordLogLines(int counter, const DataRecord &record) {
  return {right(static_cast<unsigned>(counter), 3) + ": Unit " + right(record.subunit, 2) + " " +
              right(record.functionText, 3) + " Storage-No. " + right(record.storageNumber, 2) +
              " Tariff " + right(record.tariff, 2),
          valueLogLine(record)};
}

} // namespace mbus

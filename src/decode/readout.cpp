#include "decode/readout.h"

#include <charconv>
#include <cstring>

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

// One line composed in place, written with a single call. Every line of a
// record fits: its texts hold at most 255 characters each.
class Line {
public:
  void add(std::string_view t) {
    const size_t room = kCap - len_;
    const size_t n = t.size() < room ? t.size() : room;
    std::memcpy(buf_ + len_, t.data(), n);
    len_ += n;
  }
  // Literal pieces: a copy of fixed size compiles to plain moves.
  template <size_t N> void lit(const char (&s)[N]) {
    static_assert(N - 1 <= 32);
    if (kCap - len_ >= N - 1) {
      std::memcpy(buf_ + len_, s, N - 1);
      len_ += N - 1;
    }
  }
  // A number right-aligned in at least three columns.
  void number3(unsigned v) {
    if (v < 1000) {
      if (kCap - len_ >= 3) {
        std::memcpy(buf_ + len_, kThreeColumns[v].data(), 4);
        len_ += 3;
      }
      return;
    }
    char d[10];
    size_t k = 0;
    do {
      d[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (kCap - len_ < k)
      return;
    while (k > 0)
      buf_[len_++] = d[--k];
  }
  void right3(std::string_view t) {
    for (size_t i = t.size(); i < 3 && len_ < kCap; ++i)
      buf_[len_++] = ' ';
    add(t);
  }
  std::string_view text() const { return {buf_, len_}; }
  void clear() { len_ = 0; }

private:
  static constexpr size_t kCap = 4 * kMaxText + 64;
  // Four spare bytes: number3 copies a whole table row.
  char buf_[kCap + 4];
  size_t len_ = 0;
};
} // namespace

namespace {

// Copies n bytes to d and returns the end; texts of up to 32 bytes, nearly
// all of a record's, move as a few overlapping words without a call.
inline char *copyText(char *d, const char *s, size_t n) {
  if (n > 32) {
    std::memcpy(d, s, n);
    return d + n;
  }
  if (n >= 8) {
    uint64_t w[4];
    const size_t tail = n - 8;
    std::memcpy(&w[0], s, 8);
    std::memcpy(&w[1], s + (n > 16 ? 8 : tail), 8);
    std::memcpy(&w[2], s + (n > 24 ? 16 : tail), 8);
    std::memcpy(&w[3], s + tail, 8);
    std::memcpy(d, &w[0], 8);
    std::memcpy(d + (n > 16 ? 8 : tail), &w[1], 8);
    std::memcpy(d + (n > 24 ? 16 : tail), &w[2], 8);
    std::memcpy(d + tail, &w[3], 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
  return d + n;
}

// The lines of a record whose texts all hold at most kMaxText characters, as
// the walk fills them: both lines fit into the caller's buffer without a
// bound check. The cursor lives apart from the buffer, in a register.
constexpr size_t kFastLineSize = 5 + 3 * kMaxText + 3 + 8; // line 3; line 2 is shorter

class FastLine {
public:
  explicit FastLine(char *buf) : buf_(buf), p_(buf) {}
  template <size_t N> void lit(const char (&s)[N]) {
    std::memcpy(p_, s, N - 1);
    p_ += N - 1;
  }
  void add(const std::string &t) { p_ = copyText(p_, t.data(), t.size()); }
  // Right-aligned in at least three columns.
  void number3(unsigned v) {
    if (v < 1000) {
      std::memcpy(p_, kThreeColumns[v].data(), 4);
      p_ += 3;
      return;
    }
    p_ = std::to_chars(p_, p_ + 10, v).ptr;
  }
  void right3(const std::string &t) {
    for (size_t i = t.size(); i < 3; ++i)
      *p_++ = ' ';
    add(t);
  }
  std::string_view text() const { return {buf_, static_cast<size_t>(p_ - buf_)}; }
  void clear() { p_ = buf_; }

private:
  char *buf_;
  char *p_;
};

template <typename L> void composeHeaderLine(L &line, const DataRecord &record) {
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

template <typename L> void composeValueLine(L &line, const DataRecord &record) {
  line.lit("     ");
  line.add(record.quantityText);
  line.lit(" = ");
  line.add(record.valueText);
  line.add(record.unitText);
}

template <typename L>
void writeLines(TextOutput &out, L &line, int counter, const DataRecord &record) {
  line.number3(static_cast<unsigned>(counter));
  line.lit(": ");
  out.setTextColor(4);
  out.write(line.text());
  out.setTextColor(0);
  line.clear();
  composeHeaderLine(line, record);
  out.write(line.text());
  out.lineEnd();
  line.clear();
  composeValueLine(line, record);
  out.write(line.text());
  out.lineEnd();
}

} // namespace

void writeRecordLines(TextOutput &out, int counter, const DataRecord &record) {
  if (record.functionText.size() <= kMaxText && record.quantityText.size() <= kMaxText &&
      record.valueText.size() <= kMaxText && record.unitText.size() <= kMaxText) {
    char buf[kFastLineSize];
    FastLine line(buf);
    writeLines(out, line, counter, record);
  } else {
    Line line;
    writeLines(out, line, counter, record);
  }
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

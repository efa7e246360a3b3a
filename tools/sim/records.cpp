#include "sim/records.h"

namespace mbus::sim {

namespace {

// Value length by the low four bits of the DIF (EN 13757-3 table 4); -1 for
// a variable length, -2 for the special functions.
constexpr int kDataLength[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, -1, 6, -2};

// Length of a variable-length value from its LVAR byte (EN 13757-3 table 5);
// -1 for the reserved codes.
int lvarLength(uint8_t lvar) {
  if (lvar <= 0xBF)
    return lvar; // text
  if ((lvar >= 0xC0 && lvar <= 0xC9) || (lvar >= 0xD0 && lvar <= 0xD9))
    return lvar & 0x0F; // positive / negative BCD, two digits a byte
  if (lvar >= 0xE0 && lvar <= 0xEF)
    return lvar - 0xE0; // binary
  if (lvar >= 0xF0 && lvar <= 0xF4)
    return 4 * (lvar - 0xEC);
  if (lvar == 0xF5)
    return 48;
  if (lvar == 0xF6)
    return 64;
  return -1;
}

bool fail(std::string *error, size_t at, const char *what) {
  if (error)
    *error = "byte " + std::to_string(at + 1) + ": " + what;
  return false;
}

} // namespace

bool walkRecords(const std::vector<uint8_t> &data, size_t from, std::vector<RecordSpan> &out,
                 std::string *error) {
  size_t i = from;
  const size_t n = data.size();
  while (i < n) {
    RecordSpan r;
    r.start = i;
    r.dif = data[i];
    if (r.dif == 0x2F) { // idle filler
      ++i;
      continue;
    }
    if ((r.dif & 0x0F) == 0x0F) {
      if (r.dif == 0x0F || r.dif == 0x1F) {
        r.manufacturerData = true;
        r.valueStart = i + 1;
        r.end = n;
        out.push_back(r);
        return true;
      }
      if (r.dif == 0x7F) { // global readout request: no VIF, no value
        r.valueStart = r.end = i + 1;
        out.push_back(r);
        ++i;
        continue;
      }
      return fail(error, i, "reserved DIF");
    }
    size_t p = i + 1;
    uint8_t ext = r.dif;
    int dife = 0;
    while (ext & 0x80) {
      if (p >= n)
        return fail(error, i, "record cut off in its DIFE chain");
      if (++dife > 10)
        return fail(error, p, "more than 10 DIFE");
      ext = data[p++];
    }
    if (p >= n)
      return fail(error, i, "record without VIF");
    const uint8_t vif = data[p++];
    ext = vif;
    int vife = 0;
    while (ext & 0x80) {
      if (p >= n)
        return fail(error, i, "record cut off in its VIFE chain");
      if (++vife > 10)
        return fail(error, p, "more than 10 VIFE");
      ext = data[p++];
    }
    if ((vif & 0x7F) == 0x7C) { // plain-text VIF: length and text follow
      if (p >= n || p + 1 + data[p] > n)
        return fail(error, i, "plain-text VIF cut off");
      p += 1 + data[p];
    }
    r.valueStart = p;
    int len = kDataLength[r.dif & 0x0F];
    if (len == -1) {
      if (p >= n)
        return fail(error, i, "variable-length value without LVAR");
      len = lvarLength(data[p]);
      if (len < 0)
        return fail(error, p, "reserved LVAR");
      ++p;
    }
    if (p + static_cast<size_t>(len) > n)
      return fail(error, i, "value runs past the end of the data");
    r.end = p + len;
    out.push_back(r);
    i = r.end;
  }
  return true;
}

} // namespace mbus::sim

#include "sim/slave.h"

#include <algorithm>

#include "sim/encryption.h"
#include "sim/records.h"

namespace mbus::sim {

namespace {

// Identification number and manufacturer of the secondary address as they
// stand in a header or a selection, in either byte order.
uint32_t idFrom(const uint8_t *b, bool msbFirst) {
  return msbFirst ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                  : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
}
uint16_t manFrom(const uint8_t *b, bool msbFirst) {
  return msbFirst ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
}
void putId(uint8_t *b, uint32_t id, bool msbFirst) {
  for (int i = 0; i < 4; ++i)
    b[msbFirst ? i : 3 - i] = uint8_t(id >> (24 - 8 * i));
}
void putMan(uint8_t *b, uint16_t man, bool msbFirst) {
  b[msbFirst ? 0 : 1] = uint8_t(man >> 8);
  b[msbFirst ? 1 : 0] = uint8_t(man);
}

// BCD digits with Fh as the wildcard of a selection (EN 13757-3, secondary
// addressing): every digit of the pattern is either Fh or equal.
bool digitsMatch(uint32_t pattern, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 4) {
    uint32_t p = (pattern >> shift) & 0xF;
    if (p != 0xF && p != ((value >> shift) & 0xF))
      return false;
  }
  return true;
}
bool byteMatches(uint8_t pattern, uint8_t value) { return pattern == 0xFF || pattern == value; }

const std::vector<uint8_t> kE5 = {0xE5};

} // namespace

Slave::Slave(SlaveDescription desc) : desc_(std::move(desc)) {
  telegrams_ = desc_.telegrams;
  primary_ = desc_.primary;
  baud_ = desc_.baud;
  if (telegrams_.empty())
    telegrams_.emplace_back();
  const auto &head = telegrams_[0];
  if (head.size() >= 4)
    secondary_.id = idFrom(head.data(), msbFirst());
  if (fixedStructure()) {
    // The fixed structure carries no manufacturer, version or medium field:
    // only the wildcard matches them.
    secondary_.manufacturer = 0xFFFF;
    secondary_.version = 0xFF;
    secondary_.medium = 0xFF;
  } else if (variableStructure() && head.size() >= 8) {
    secondary_.manufacturer = manFrom(head.data() + 4, msbFirst());
    secondary_.version = head[6];
    secondary_.medium = head[7];
  }
  // The first telegram sent carries the access number of the data.
  const auto at = accessPosition();
  access_ = uint8_t((at && head.size() > *at ? head[*at] : 0) - 1);
}

std::optional<size_t> Slave::accessPosition() const {
  if (fixedStructure())
    return 4;
  if (variableStructure())
    return 8;
  if (desc_.ci == 0x7A) // the short header: access number, status, signature
    return 0;
  return std::nullopt;
}

bool Slave::addressed(uint8_t a) const {
  return (a == primary_ && a <= 250) || a == 254 || a == 255 || (a == 253 && selected_);
}

std::vector<uint8_t> Slave::hear(const Frame &f) {
  std::vector<uint8_t> answer;
  if (!f.isLong) {
    const uint8_t function = f.c & 0xCF; // without FCB and FCV
    if (f.c == 0x40) {                   // SND_NKE
      if (!addressed(f.a))
        return {};
      lastFcb_.reset();
      current_ = 0;
      lastAnswer_.clear();
      selected_ = false;
      if (f.a != 255)
        answer = kE5;
    } else if (function == 0x4B || function == 0x4A) { // REQ_UD2, REQ_UD1
      if (!addressed(f.a) || f.a == 255)
        return {};
      answer = function == 0x4B ? requestUd2(f) : requestUd1(f);
    }
  } else if ((f.c & 0xCF) == 0x43) { // SND_UD
    answer = sendUd(f);
  }
  if (desc_.silent)
    return {};
  if (answer.size() > 1 && desc_.garble > 0 && ++rspCount_ % desc_.garble == 0)
    answer[answer.size() - 2] ^= 0x01; // the checksum
  return answer;
}

std::vector<uint8_t> Slave::requestUd2(const Frame &f) {
  const bool fcv = f.c & 0x10;
  const bool fcb = f.c & 0x20;
  const bool sentBefore = !lastAnswer_.empty();
  // EN 13757-2: an unchanged FCB means the master missed the answer, so the
  // same answer goes out again; a toggled FCB acknowledges it and asks for
  // the next telegram of a multi-telegram answer.
  const auto cut = [this] { return desc_.cut > 0 && current_ + 1 >= size_t(desc_.cut); };
  if (sentBefore && (!fcv || (lastFcb_ && *lastFcb_ == fcb)))
    return cut() ? std::vector<uint8_t>{} : lastAnswer_;
  if (sentBefore && lastFcb_)
    current_ = (current_ + 1) % telegrams_.size();
  if (fcv)
    lastFcb_ = fcb;
  auto &data = telegrams_[current_];
  ++access_;
  if (const auto at = accessPosition(); at && data.size() > *at)
    data[*at] = access_;
  // An encrypting meter encrypts each answer anew: the vector holds the
  // access number.
  lastAnswer_ = rspUd(desc_.ci, desc_.key ? encryptModeFive(data, msbFirst(), *desc_.key) : data);
  return cut() ? std::vector<uint8_t>{} : lastAnswer_;
}

std::vector<uint8_t> Slave::requestUd1(const Frame &f) {
  // REQ_UD1 shares the frame count bit with REQ_UD2, as the master's table
  // of request FCBs does.
  if (f.c & 0x10)
    lastFcb_ = bool(f.c & 0x20);
  if (!desc_.alarm)
    return kE5;
  return rspUd(0x71, {*desc_.alarm});
}

std::vector<uint8_t> Slave::rspUd(uint8_t ci, const std::vector<uint8_t> &data) {
  const uint8_t l = uint8_t(data.size() + 3);
  // C-field 08h; the access-demand bit tells the master an alarm is waiting.
  const uint8_t c = desc_.alarm ? 0x28 : 0x08;
  // Built byte by byte: GCC 12 at -O2 takes an insert after an initializer
  // list for a write past the end (-Warray-bounds).
  std::vector<uint8_t> t;
  t.reserve(data.size() + 9);
  for (uint8_t b : {uint8_t(0x68), l, l, uint8_t(0x68), c, primary_, ci})
    t.push_back(b);
  for (uint8_t b : data)
    t.push_back(b);
  uint8_t cs = 0;
  for (size_t i = 4; i < t.size(); ++i)
    cs = uint8_t(cs + t[i]);
  t.push_back(cs);
  t.push_back(0x16);
  return t;
}

std::vector<uint8_t> Slave::sendUd(const Frame &f) {
  const bool selection = f.ci == 0x52 || f.ci == 0x56 || (f.ci == 0x55 && f.data.size() == 4);
  if (f.a == 253 && selection) {
    // Every slave on the line judges a selection; one that does not match
    // is deselected and keeps quiet.
    selected_ = matchesSelection(f);
    return selected_ ? kE5 : std::vector<uint8_t>{};
  }
  if (!addressed(f.a))
    return {};
  if (f.ci == 0x51 || f.ci == 0x55) {
    write(f);
  } else if (f.ci >= 0xB8 && f.ci <= 0xBF) {
    // The acknowledgement still goes out at the old rate (the bus sends it
    // at the rate the request came at); from then on the slave listens at
    // the new one.
    baud_ = 300u << (f.ci - 0xB8);
  }
  return f.a == 255 ? std::vector<uint8_t>{} : kE5;
}

bool Slave::matchesSelection(const Frame &f) const {
  const auto &d = f.data;
  const bool msb = f.ci != 0x52;
  if (f.ci == 0x55) // identification number only, most significant first
    return digitsMatch(idFrom(d.data(), true), secondary_.id);
  if (d.size() < 8)
    return false;
  const uint16_t man = manFrom(d.data() + 4, msb);
  if (!digitsMatch(idFrom(d.data(), msb), secondary_.id) ||
      !byteMatches(uint8_t(man >> 8), uint8_t(secondary_.manufacturer >> 8)) ||
      !byteMatches(uint8_t(man), uint8_t(secondary_.manufacturer)) ||
      !byteMatches(d[6], secondary_.version) || !byteMatches(d[7], secondary_.medium))
    return false;
  if (d.size() == 8)
    return true;
  // The enhanced selection adds the fabrication number (DIF 0Ch, VIF 78h).
  if (d.size() != 14 || d[8] != 0x0C || d[9] != 0x78)
    return false;
  const uint32_t fab = idFrom(d.data() + 10, msb);
  if (!desc_.fab)
    return fab == 0xFFFFFFFF;
  return digitsMatch(fab, *desc_.fab);
}

void Slave::write(const Frame &f) {
  const auto &d = f.data;
  const bool msbValue = f.ci == 0x55;
  size_t from = 0;
  // A data image written back starts with the slave's own header, its
  // access number, status and signature set to FFh; the records follow it.
  if (d.size() >= 12 &&
      std::all_of(d.begin() + 8, d.begin() + 12, [](uint8_t b) { return b == 0xFF; }))
    from = 12;
  std::vector<RecordSpan> recs;
  walkRecords(d, from, recs, nullptr); // what could be walked is applied
  for (const auto &r : recs) {
    if (r.manufacturerData)
      break;
    const std::vector<uint8_t> head(d.begin() + r.start, d.begin() + r.valueStart);
    std::vector<uint8_t> value(d.begin() + r.valueStart, d.begin() + r.end);
    if (head == std::vector<uint8_t>{0x01, 0x7A} && value[0] <= 250)
      primary_ = value[0];
    if (head == std::vector<uint8_t>{0x07, 0x79}) {
      writeSecondary(value.data(), msbValue);
      continue;
    }
    if (msbValue)
      std::reverse(value.begin(), value.end()); // now least significant first
    if ((head == std::vector<uint8_t>{0x04, 0x6D} || head == std::vector<uint8_t>{0x02, 0x6D}))
      writeClock(value, head[0]);
    if (fixedStructure())
      continue;
    // Records of the slave's own data with the same DIF and VIF chain take
    // the new value.
    for (auto &t : telegrams_) {
      std::vector<RecordSpan> own;
      walkRecords(t, 12, own, nullptr);
      for (const auto &o : own) {
        if (o.manufacturerData || o.end - o.valueStart != value.size() ||
            o.valueStart - o.start != head.size() ||
            !std::equal(head.begin(), head.end(), t.begin() + o.start))
          continue;
        for (size_t k = 0; k < value.size(); ++k)
          t[o.valueStart + k] = value[msbFirst() ? value.size() - 1 - k : k];
      }
    }
  }
}

void Slave::writeSecondary(const uint8_t *v, bool msbValue) {
  secondary_.id = idFrom(v, msbValue);
  if (!fixedStructure()) {
    secondary_.manufacturer = manFrom(v + 4, msbValue);
    secondary_.version = v[6];
    secondary_.medium = v[7];
  }
  for (auto &t : telegrams_) {
    if (t.size() < 8)
      continue;
    putId(t.data(), secondary_.id, msbFirst());
    if (!fixedStructure()) {
      putMan(t.data() + 4, secondary_.manufacturer, msbFirst());
      t[6] = secondary_.version;
      t[7] = secondary_.medium;
    }
  }
}

void Slave::writeClock(const std::vector<uint8_t> &v, uint8_t dif) {
  // Date and time (type F, 32 bits) and date (type G, 16 bits) share their
  // date bits: type G is the upper half of type F. A write of either kind
  // sets the date of the records of the other kind too; records of the same
  // kind are set by the general rule.
  if (fixedStructure())
    return;
  const uint8_t otherDif = dif == 0x04 ? 0x02 : 0x04;
  for (auto &t : telegrams_) {
    std::vector<RecordSpan> own;
    walkRecords(t, 12, own, nullptr);
    for (const auto &o : own) {
      if (o.manufacturerData || o.valueStart != o.start + 2 || t[o.start] != otherDif ||
          t[o.start + 1] != 0x6D)
        continue;
      uint8_t *p = t.data() + o.valueStart;
      const size_t n = o.end - o.valueStart;
      auto setByte = [&](size_t lsbIndex, uint8_t b) {
        p[msbFirst() ? n - 1 - lsbIndex : lsbIndex] = b;
      };
      if (dif == 0x04) { // type F written: the date half goes into type G
        setByte(0, v[2]);
        setByte(1, v[3]);
      } else { // type G written: the date half of type F
        setByte(2, v[0]);
        setByte(3, v[1]);
      }
    }
  }
}

} // namespace mbus::sim

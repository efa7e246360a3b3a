// Helpers of the network-management tests: the frames the master put on the
// fake line as short readable texts, slaves for bus files, and a peer that
// lets a test act when a given frame has gone out (a key pressed during an
// exchange, a scripted slave).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/hex.h"
#include "support/fake_line.h"
#include "support/line_peer.h"

namespace mbus::testing {

// The request frames in the bytes the master sent (the 55h bursts of a
// resynchronisation are no frames).
inline std::vector<std::vector<uint8_t>> sentFrames(const std::vector<uint8_t> &sent) {
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < sent.size();) {
    const uint8_t b = sent[i];
    if (b != 0x10 && b != 0x68) {
      ++i;
      continue;
    }
    const size_t n = b == 0x10 ? 5 : i + 1 < sent.size() ? sent[i + 1] + 6u : 1;
    frames.emplace_back(sent.begin() + static_cast<long>(i),
                        sent.begin() + static_cast<long>(std::min(sent.size(), i + n)));
    i += n;
  }
  return frames;
}

inline std::string hexRun(const std::vector<uint8_t> &f, size_t from, size_t to, bool reversed) {
  std::string t;
  for (size_t k = 0; k < to - from; ++k)
    t += byteToHex(f.at(reversed ? to - 1 - k : from + k));
  return t;
}

// "NKE 253", "REQ 7", "SEL52 12345678,4024,01,07" (the fields in display
// order whatever the variant's byte order), "SEL55 12FFFFFF", an enhanced
// selection with " FAB 00001234", other long frames "SND 5 CI 51".
inline std::string frameText(const std::vector<uint8_t> &f) {
  if (f.size() == 5 && f[0] == 0x10) {
    const uint8_t c = f[1] & 0xDF;
    const std::string a = std::to_string(f[2]);
    if (c == 0x40)
      return "NKE " + a;
    if (c == 0x5B)
      return "REQ " + a;
    if (c == 0x5A)
      return "REQ1 " + a;
    return "SHORT " + byteToHex(f[1]) + " " + a;
  }
  if (f.size() < 9 || f[0] != 0x68)
    return "?";
  const uint8_t ci = f[6];
  const size_t data = 7, n = f.size() - 9; // data bytes between CI and CS
  if (f[5] == 253 && (ci == 0x52 || ci == 0x56) && (n == 8 || n == 14)) {
    const bool lsb = ci == 0x52;
    std::string t = "SEL" + byteToHex(ci) + " " + hexRun(f, data, data + 4, lsb) + "," +
                    hexRun(f, data + 4, data + 6, lsb) + "," + byteToHex(f[data + 6]) + "," +
                    byteToHex(f[data + 7]);
    if (n == 14)
      t += " FAB " + hexRun(f, data + 10, data + 14, lsb);
    return t;
  }
  if (f[5] == 253 && ci == 0x55 && n == 4)
    return "SEL55 " + hexRun(f, data, data + 4, false);
  return "SND " + std::to_string(f[5]) + " CI " + byteToHex(ci);
}

inline std::vector<std::string> sentTexts(const FakeLine &line) {
  std::vector<std::string> texts;
  for (const auto &f : sentFrames(line.sentValues()))
    texts.push_back(frameText(f));
  return texts;
}

// Only the selection texts, without "SELxx ".
inline std::vector<std::string> selections(const FakeLine &line) {
  std::vector<std::string> out;
  for (const auto &t : sentTexts(line))
    if (t.rfind("SEL", 0) == 0)
      out.push_back(t.substr(6));
  return out;
}

// A [slave] section of a bus file with the 12-byte header of the variable
// data structure (id given as 8 digits, written in the slave's byte order)
// and the records as hex text.
inline std::string variableSlave(int primary, const std::string &id, const std::string &records,
                                 const std::string &extra = "", uint8_t ci = 0x72,
                                 const std::string &man = "4024", uint8_t medium = 7) {
  auto pair = [](const std::string &s, size_t k) { return s.substr(2 * k, 2); };
  const bool msb = ci == 0x76;
  std::string h;
  for (size_t k = 0; k < 4; ++k)
    h += pair(id, msb ? k : 3 - k) + " ";
  h += msb ? pair(man, 0) + " " + pair(man, 1) : pair(man, 1) + " " + pair(man, 0);
  h += " 01 " + byteToHex(medium) + " 00 00 00 00";
  return "[slave]\nprimary = " + std::to_string(primary) + "\nci = " + byteToHex(ci) +
         "\ndata = " + h + " " + records + "\n" + extra;
}

// The fixed data structure (CI 73h): id, access number, status, medium and
// unit codes, two 4-byte BCD counters.
inline std::string fixedSlave(int primary, const std::string &id, const std::string &extra = "") {
  auto pair = [](const std::string &s, size_t k) { return s.substr(2 * k, 2); };
  std::string h;
  for (size_t k = 0; k < 4; ++k)
    h += pair(id, 3 - k) + " ";
  // Status 00h; medium water (7) with the counters in m^3 (unit 2Ch, 1 m^3).
  h += "00 00 EC 6C 45 23 01 00 00 01 00 00";
  return "[slave]\nprimary = " + std::to_string(primary) + "\nci = 73\ndata = " + h + "\n" + extra;
}

// Forwards the master's bytes to another peer (the simulated bus, or
// nothing) and calls onFrame for every complete request frame first, so a
// test can press a key or answer in its place.
class FrameWatcher : public LinePeer {
public:
  using Hook =
      std::function<void(const std::vector<uint8_t> &frame, int64_t tMicros, LineSink &sink)>;
  FrameWatcher(LinePeer *next, Hook hook) : next_(next), hook_(std::move(hook)) {}

  void masterByte(int64_t tMicros, uint8_t value, const LineSettings &settings,
                  LineSink &sink) override {
    if (!frame_.empty() || value == 0x10 || value == 0x68) {
      frame_.push_back(value);
      const size_t need = frame_[0] == 0x10 ? 5 : frame_.size() >= 2 ? frame_[1] + 6u : 0;
      if (need != 0 && frame_.size() >= need) {
        auto f = std::move(frame_);
        frame_.clear();
        hook_(f, tMicros, sink);
      }
    }
    if (next_)
      next_->masterByte(tMicros, value, settings, sink);
  }
  void deviceOpened(bool open) override {
    frame_.clear();
    if (next_)
      next_->deviceOpened(open);
  }

private:
  LinePeer *next_;
  Hook hook_;
  std::vector<uint8_t> frame_;
};

// A RSP_UD long frame from address a with ci and data, its checksum right or
// (bad) off by one.
inline std::vector<uint8_t> rspUd(uint8_t a, uint8_t ci, const std::vector<uint8_t> &data,
                                  bool bad = false) {
  const auto l = static_cast<uint8_t>(data.size() + 3);
  // Room for the whole frame first: growing a 7-byte vector in insert makes
  // GCC 12 at -O2 warn of a copy out of bounds that cannot happen.
  std::vector<uint8_t> t;
  t.reserve(data.size() + 9);
  t = {0x68, l, l, 0x68, 0x08, a, ci};
  t.insert(t.end(), data.begin(), data.end());
  uint8_t cs = 0;
  for (size_t i = 4; i < t.size(); ++i)
    cs = static_cast<uint8_t>(cs + t[i]);
  t.push_back(static_cast<uint8_t>(cs + (bad ? 1 : 0)));
  t.push_back(0x16);
  return t;
}

// Bytes back to back from about 3 ms after tMicros (a slave's answer delay).
inline void answer(LineSink &sink, int64_t tMicros, const std::vector<uint8_t> &bytes,
                   int64_t charMicros = 4584) {
  int64_t t = tMicros + 3000;
  for (uint8_t b : bytes) {
    t += charMicros;
    sink.slaveByte(t, b);
  }
}

} // namespace mbus::testing

#include "sim/sim_bus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mbus::sim {

namespace {

// Silence inside a frame longer than this drops the part heard so far. A
// master leaves at least 20 ms between its frames, so a frame cut short
// cannot swallow the next one.
constexpr int64_t kFrameGapMicros = 15000;

// Time of character k (0-based) of a transmission at baud, 11 bits each
// (start, 8 data, parity, stop), counted from its start.
int64_t charEnd(size_t k, uint32_t baud) { return std::llround(double(k + 1) * 11e6 / baud); }

enum class Scan { Incomplete, Bad, Complete };

Scan scan(const std::vector<uint8_t> &p) {
  if (p.empty())
    return Scan::Incomplete;
  if (p[0] == 0x10) {
    if (p.size() < 5)
      return Scan::Incomplete;
    return p[4] == 0x16 && p[3] == uint8_t(p[1] + p[2]) ? Scan::Complete : Scan::Bad;
  }
  if (p[0] != 0x68)
    return Scan::Bad;
  if (p.size() >= 2 && p[1] < 3)
    return Scan::Bad;
  if (p.size() >= 3 && p[2] != p[1])
    return Scan::Bad;
  if (p.size() >= 4 && p[3] != 0x68)
    return Scan::Bad;
  if (p.size() < 4 || p.size() < size_t(p[1]) + 6)
    return Scan::Incomplete;
  const size_t n = size_t(p[1]) + 6;
  uint8_t cs = 0;
  for (size_t i = 4; i < n - 2; ++i)
    cs = uint8_t(cs + p[i]);
  return cs == p[n - 2] && p[n - 1] == 0x16 ? Scan::Complete : Scan::Bad;
}

Frame frameOf(const std::vector<uint8_t> &p) {
  Frame f;
  f.raw = p;
  f.c = p[1 + (p[0] == 0x68 ? 3 : 0)];
  if (p[0] == 0x10) {
    f.a = p[2];
  } else {
    f.isLong = true;
    f.a = p[5];
    f.ci = p[6];
    f.data.assign(p.begin() + 7, p.end() - 2);
  }
  return f;
}

} // namespace

SimBus::SimBus(BusDescription desc) : desc_(std::move(desc)) {
  slaves_.reserve(desc_.slaves.size());
  for (const auto &s : desc_.slaves)
    slaves_.emplace_back(s);
}

int64_t SimBus::answerDelayMicros(const SlaveDescription &s, uint32_t baud) {
  if (s.delayMs)
    return int64_t(*s.delayMs) * 1000;
  return std::max<int64_t>(2000, std::llround(20e6 / baud));
}

std::vector<TimedByte> SimBus::masterByte(int64_t tMicros, uint8_t value, uint32_t baud) {
  std::vector<TimedByte> out;
  if (desc_.echo)
    out.push_back({tMicros, value, true});
  if (baud == 0)
    return out;
  // A byte at another rate is noise to the slaves listening at the old one.
  if (!partial_.empty() &&
      (baud != partialBaud_ || tMicros - lastByteMicros_ > charEnd(0, baud) + kFrameGapMicros))
    partial_.clear();
  partialBaud_ = baud;
  lastByteMicros_ = tMicros;
  feed(value, tMicros, baud, out);
  return out;
}

void SimBus::resetLine() { partial_.clear(); }

void SimBus::feed(uint8_t value, int64_t t, uint32_t baud, std::vector<TimedByte> &out) {
  if (partial_.empty() && value != 0x10 && value != 0x68)
    return; // hunting for a start character
  partial_.push_back(value);
  for (;;) {
    switch (scan(partial_)) {
    case Scan::Incomplete:
      return;
    case Scan::Complete: {
      Frame f = frameOf(partial_);
      partial_.clear();
      dispatch(f, t, baud, out);
      return;
    }
    case Scan::Bad:
      // Not a frame: look for the next start character in what was heard.
      partial_.erase(partial_.begin());
      while (!partial_.empty() && partial_[0] != 0x10 && partial_[0] != 0x68)
        partial_.erase(partial_.begin());
      break;
    }
  }
}

void SimBus::dispatch(const Frame &f, int64_t t, uint32_t baud, std::vector<TimedByte> &out) {
  if (trace_)
    trace_({t, false, baud, f.raw, {}});
  struct Answer {
    size_t slave;
    std::vector<uint8_t> bytes;
    int64_t delay;
  };
  std::vector<Answer> answers;
  for (size_t i = 0; i < slaves_.size(); ++i) {
    if (slaves_[i].baud() != baud)
      continue; // a slave hears only at its own rate
    auto bytes = slaves_[i].hear(f);
    if (!bytes.empty())
      answers.push_back({i, std::move(bytes), answerDelayMicros(slaves_[i].description(), baud)});
  }
  if (answers.empty())
    return;
  // Collisions: the answers are aligned at their first byte; a line driven
  // by several slaves carries the AND of their bits (a slave sending a 0
  // pulls the bus current), an idle slave adds only 1 bits.
  int64_t start = answers[0].delay;
  size_t longest = 0;
  for (const auto &a : answers) {
    start = std::min(start, a.delay);
    longest = std::max(longest, a.bytes.size());
  }
  start += t;
  std::vector<uint8_t> combined(longest, 0xFF);
  std::vector<int64_t> when(longest, 0);
  for (const auto &a : answers) {
    const SlaveDescription &s = slaves_[a.slave].description();
    for (size_t k = 0; k < a.bytes.size(); ++k) {
      combined[k] &= a.bytes[k];
      int64_t at = charEnd(k, baud);
      if (s.pauseMicros > 0 && s.pauseAfterByte > 0 && k >= size_t(s.pauseAfterByte))
        at += s.pauseMicros;
      when[k] = std::max(when[k], at);
    }
  }
  int64_t prev = 0;
  for (size_t k = 0; k < longest; ++k) {
    prev = std::max(when[k], k == 0 ? when[k] : prev + charEnd(0, baud));
    out.push_back({start + prev, combined[k]});
  }
  if (trace_) {
    TraceEntry e{start + when[0], true, baud, combined, {}};
    for (const auto &a : answers)
      e.slaves.push_back(a.slave);
    trace_(e);
  }
}

std::string SimBus::traceLine(const TraceEntry &e) const {
  char head[64];
  std::snprintf(head, sizeof head, "%lld %s %u", static_cast<long long>(e.tMicros),
                e.tx ? "tx" : "rx", e.baud);
  std::string line = head;
  static const char kHex[] = "0123456789ABCDEF";
  for (uint8_t b : e.bytes) {
    line += ' ';
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  if (e.tx) {
    line += " from";
    for (size_t i = 0; i < e.slaves.size(); ++i) {
      line += i ? ", " : " ";
      line += std::to_string(e.slaves[i] + 1);
      const std::string &name = slaves_.at(e.slaves[i]).description().name;
      if (!name.empty())
        line += " (" + name + ")";
    }
    if (e.slaves.size() > 1)
      line += " collision";
  }
  return line;
}

} // namespace mbus::sim

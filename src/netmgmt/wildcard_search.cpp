#include "netmgmt/wildcard_search.h"
#include "netmgmt/layout.h"

#include "common/hex.h"
#include "common/serial_device.h"
#include "decode/header_fields.h"
#include "decode/readout.h"
#include "link/line_timing.h"
#include "netmgmt/primary_scan.h"
#include "netmgmt/selection.h"

namespace mbus {

void SearchPattern::setWildcardsFrom(int p) {
  for (int i = p; i <= 20; ++i)
    P[static_cast<size_t>(i)] = i >= 9 && i <= 12 ? 0xFF : 0x0F;
}

uint8_t SearchPattern::id(int k) const {
  return static_cast<uint8_t>(16 * P[static_cast<size_t>(2 * k - 1)] +
                              P[static_cast<size_t>(2 * k)]);
}

uint8_t SearchPattern::fab(int k) const {
  return static_cast<uint8_t>(16 * P[static_cast<size_t>(11 + 2 * k)] +
                              P[static_cast<size_t>(12 + 2 * k)]);
}

namespace {

constexpr std::string_view kPatternBlanks = "                                             "; // 45

std::string patternText(const SearchPattern &p) {
  std::string t;
  for (int k = 1; k <= 4; ++k)
    t += byteToHex(p.id(k));
  for (int q = 9; q <= 12; ++q)
    t += "," + byteToHex(p.byteAt(q));
  if (p.enhanced) {
    t += " | 0C,78,";
    for (int k = 1; k <= 4; ++k)
      t += byteToHex(p.fab(k));
  }
  return t;
}

void blankPattern(Console &c) {
  c.gotoColumn(1);
  c.write(kPatternBlanks);
  c.gotoColumn(1);
}

// About 120 ms: long enough for every slave of a collision to have finished
// its answer before the bus is used again.
void collisionWait(Session &s) {
  for (int i = 0; i < 24; ++i)
    s.line.waitTicks(kTicks5ms);
}

// Several slaves answered at once: wait until they are quiet, bring their
// UARTs back in step after a break (a change of rate makes every slave's
// receiver start afresh), and reset them all.
ProbeResult collision(Session &s, uint16_t rate) {
  collisionWait(s);
  if (s.state.lineErrors & lineerr::Break) {
    s.line.switchMasterBaud(300);
    s.line.switchMasterBaud(rate);
  }
  sendNke(s.link, 255);
  return {false, false};
}

bool breakSeen(const Session &s) { return (s.state.lineErrors & lineerr::Break) != 0; }

struct Address {
  std::array<uint8_t, 4> id; // ID1 first
  uint8_t man1, man2, ver, med;
};

AnswerKind select(Session &s, const Address &a, const SearchPattern &p, uint8_t mode) {
  if (p.enhanced)
    return sendEnhancedSelect(s.link, a.id[0], a.id[1], a.id[2], a.id[3], a.man1, a.man2, a.ver,
                              a.med, p.fab(1), p.fab(2), p.fab(3), p.fab(4), mode);
  return sendSelect(s.link, a.id[0], a.id[1], a.id[2], a.id[3], a.man1, a.man2, a.ver, a.med, mode);
}

// The identification number of an answer read in one byte order (positions
// 8 to 11) or the other (11 to 8), ID1 first.
std::array<uint8_t, 4> idReading(const Telegram &rx, bool msb) {
  std::array<uint8_t, 4> id{};
  for (int k = 0; k < 4; ++k)
    id[static_cast<size_t>(k)] = rx.at(msb ? 8 + k : 11 - k);
  return id;
}

// The secondary address in an answer's header, in display order whatever the
// slave's byte order.
Address answerAddress(const Telegram &rx) {
  const bool msb = msbFirst(rx);
  Address a{};
  a.id = idReading(rx, msb);
  a.man1 = rx.at(msb ? 12 : 13);
  a.man2 = rx.at(msb ? 13 : 12);
  a.ver = rx.at(14);
  a.med = rx.at(15);
  return a;
}

ProbeResult recordVariable(Session &s, const Telegram &answer, uint16_t rate, uint8_t mode) {
  Console &c = s.console;
  blankPattern(c);
  c.write("    " + idNumberText(answer) + " ");
  c.write(mediumText(answer));
  c.gotoColumn(37);
  c.write(" " + manufacturerText(answer) + " ");
  c.write(rightAligned(versionText(answer), 3));
  c.lineEnd();
  const Address a = answerAddress(answer);
  SecondarySlave e;
  e.idNumber = a.id;
  e.manufacturer = {a.man1, a.man2};
  e.version = a.ver;
  e.medium = a.med;
  e.baudRate = rate;
  e.singleRecord = holdsSingleRecord(answer, s.config, c);
  e.selectMode = mode;
  s.slaves.secondaryVariable.add(e);
  return {true, false};
}

// Whether the identification digits of the pattern select this number.
bool patternSelects(const SearchPattern &p, const std::array<uint8_t, 4> &id) {
  for (int k = 1; k <= 8; ++k) {
    const uint8_t digit = p.P[static_cast<size_t>(k)];
    const uint8_t b = id[static_cast<size_t>((k - 1) / 2)];
    if (digit != 0x0F && digit != (k % 2 ? b >> 4 : b & 0x0F))
      return false;
  }
  return true;
}

struct SelectedId {
  std::array<uint8_t, 4> id{};
  ProbeResult outcome{true, false}; // done: id holds the number
};

// The fixed data structure has one byte-order rule for its counters, but a
// slave whose medium says "most significant byte first" may still be
// selected by its number read the other way round. What counts is the order
// in which it reacts to a selection, since that is how it is read again: the
// pattern that selected it tells, and where both readings fit the pattern, a
// selection with the full number in the order of the byte-order rule does.
SelectedId selectedIdNumber(Session &s, const Telegram &answer, const SearchPattern &p,
                            uint16_t rate, uint8_t mode) {
  const bool msb = msbFirst(answer);
  SelectedId r{idReading(answer, msb)};
  const auto other = idReading(answer, !msb);
  const bool fits = patternSelects(p, r.id), otherFits = patternSelects(p, other);
  if (r.id == other || (fits && !otherFits) || (!fits && !otherFits))
    return r;
  if (!fits) {
    r.id = other;
    return r;
  }
  sendNke(s.link, 255);
  const AnswerKind kind =
      select(s, {r.id, p.byteAt(9), p.byteAt(10), p.byteAt(11), p.byteAt(12)}, p, mode);
  if (kind == AnswerKind::UserBreak) {
    r.outcome = {false, true};
    return r;
  }
  if (kind == AnswerKind::Invalid || s.state.frameErrors != 0 || breakSeen(s)) {
    r.outcome = collision(s, rate);
    return r;
  }
  if (kind == AnswerKind::TimeOut)
    r.id = other;
  sendNke(s.link, 255);
  return r;
}

ProbeResult recordFixed(Session &s, const Telegram &answer, const std::array<uint8_t, 4> &id,
                        uint16_t rate, uint8_t mode) {
  Console &c = s.console;
  blankPattern(c);
  c.write("         " + idNumberHex(id) + "     ");
  c.write(mediumText(answer));
  c.lineEnd();
  SecondarySlave e;
  e.idNumber = id;
  e.manufacturer = {0xFF, 0xFF};
  e.version = 0xFF;
  e.medium = 0xFF;
  e.baudRate = rate;
  e.singleRecord = false;
  e.selectMode = mode;
  s.slaves.secondaryFixed.add(e);
  return {true, false};
}

} // namespace

ProbeResult probe(Session &s, const SearchPattern &pattern, uint16_t rate, uint8_t selectMode) {
  Console &c = s.console;
  c.gotoColumn(1);
  c.write(patternText(pattern));
  c.gotoColumn(1);

  const Address wanted{{pattern.id(1), pattern.id(2), pattern.id(3), pattern.id(4)},
                       pattern.byteAt(9),
                       pattern.byteAt(10),
                       pattern.byteAt(11),
                       pattern.byteAt(12)};
  AnswerKind kind = select(s, wanted, pattern, selectMode);
  if (kind == AnswerKind::TimeOut)
    return {true, false};
  if (kind == AnswerKind::UserBreak)
    return {false, true};
  if (breakSeen(s) || kind == AnswerKind::Invalid)
    return collision(s, rate);

  kind = requestUd2(s.link, 253);
  for (int request = 2; request <= 3 && kind == AnswerKind::TimeOut; ++request)
    kind = requestUd2(s.link, 253);
  if (kind == AnswerKind::UserBreak)
    return {false, true};
  if (kind == AnswerKind::TimeOut)
    return {true, false}; // selected, but it gives no data: not recorded
  if (kind == AnswerKind::Invalid || s.state.frameErrors != 0 || breakSeen(s))
    return collision(s, rate);

  // The confirmation below brings E5h or nothing; the texts and the entry
  // come from this answer.
  const Telegram answer = s.state.rxTelegram;
  if (kind == AnswerKind::RSP_UD && isVariableStructure(answer)) {
    sendNke(s.link, 255);
    // The full address as the slave gave it, so that only this slave can
    // answer: if another one does too, the first answer was not its alone.
    const AnswerKind confirm = select(s, answerAddress(answer), pattern, selectMode);
    if (confirm == AnswerKind::UserBreak)
      return {false, true};
    if (confirm == AnswerKind::TimeOut || confirm == AnswerKind::Invalid ||
        s.state.frameErrors != 0 || breakSeen(s))
      return collision(s, rate);
    sendNke(s.link, 255);
    return recordVariable(s, answer, rate, selectMode);
  }
  if (kind == AnswerKind::RSP_UD && isFixedStructure(answer)) {
    const SelectedId selected = selectedIdNumber(s, answer, pattern, rate, selectMode);
    if (!selected.outcome.done)
      return selected.outcome;
    return recordFixed(s, answer, selected.id, rate, selectMode);
  }

  // One slave answered cleanly, but not with a header by which it could be
  // selected again: shown, not recorded.
  blankPattern(c);
  c.write("    " + idNumberHex({pattern.id(1), pattern.id(2), pattern.id(3), pattern.id(4)}) + " ");
  c.write(kind == AnswerKind::RSP_UD ? std::string("Invalid CI-Field") : answerText(s.state, kind));
  c.lineEnd();
  return {true, false};
}

namespace {

// Fabrication-number level: the whole 8-byte address is fixed and still
// collides. Returns false on Space.
bool fabricationLevel(Session &s, SearchPattern &pat, uint16_t rate, uint8_t mode) {
  auto &P = pat.P;
  int r = 13;
  P[13] = 0;
  for (;;) {
    if (P[static_cast<size_t>(r)] >= 10) {
      if (r > 13) {
        --r;
        ++P[static_cast<size_t>(r)];
      }
      if (P[13] > 9) {
        blankPattern(s.console);
        return true;
      }
      continue;
    }
    pat.setWildcardsFrom(r + 1);
    const ProbeResult res = probe(s, pat, rate, mode);
    if (res.abort)
      return false;
    if (res.done || r == 20) {
      // With all 20 positions fixed a collision is not narrowed further.
      ++P[static_cast<size_t>(r)];
    } else {
      ++r;
      P[static_cast<size_t>(r)] = 0;
    }
  }
}

// Byte level: all 8 identification digits are fixed and still collide; the
// manufacturer, version and medium bytes run through 00h..FEh (FFh is the
// wildcard). Returns false on Space.
bool byteLevel(Session &s, SearchPattern &pat, uint16_t rate, uint8_t mode) {
  auto &P = pat.P;
  int q = 9;
  P[9] = 0;
  for (;;) {
    if (P[static_cast<size_t>(q)] >= 0xFF) {
      if (q > 9) {
        --q;
        ++P[static_cast<size_t>(q)];
      }
      if (P[9] >= 0xFF)
        return true;
      continue;
    }
    pat.setWildcardsFrom(q + 1);
    const ProbeResult res = probe(s, pat, rate, mode);
    if (res.abort)
      return false;
    if (res.done) {
      ++P[static_cast<size_t>(q)];
    } else if (q < 12) {
      ++q;
      P[static_cast<size_t>(q)] = 0;
    } else {
      pat.enhanced = true;
      const bool goOn = fabricationLevel(s, pat, rate, mode);
      pat.enhanced = false;
      if (!goOn)
        return false;
      ++P[12];
    }
  }
}

} // namespace

bool searchVariant(Session &s, uint16_t rate, uint8_t selectMode) {
  s.line.switchMasterBaud(rate);
  sendNke(s.link, 253);
  collisionWait(s);

  SearchPattern pat;
  auto &P = pat.P;
  int p = 1;
  P[1] = 0;
  for (;;) {
    if (P[static_cast<size_t>(p)] >= 10) {
      if (p > 1) {
        --p;
        ++P[static_cast<size_t>(p)];
      }
      if (P[1] > 9) {
        s.console.deleteLine(); // the pattern line
        return true;
      }
      continue;
    }
    pat.setWildcardsFrom(p + 1);
    const ProbeResult res = probe(s, pat, rate, selectMode);
    if (res.abort)
      return false;
    if (res.done) {
      ++P[static_cast<size_t>(p)];
    } else if (p < 8) {
      ++p;
      P[static_cast<size_t>(p)] = 0;
    } else if (selectMode == 2) {
      // CI 55h carries the identification number only: slaves that share it
      // cannot be told apart, so the search goes on past them.
      ++P[8];
    } else {
      if (!byteLevel(s, pat, rate, selectMode))
        return false;
      ++P[8];
    }
  }
}

void wildcardSearchAtRate(Session &s, uint16_t rate) {
  const bool enabled[] = {s.config.SelMode1, s.config.SelMode2, s.config.SelDylfinE};
  for (uint8_t mode = 0; mode < 3; ++mode)
    if (enabled[mode])
      searchVariant(s, rate, mode);
}

} // namespace mbus

#include "netmgmt/wildcard_search.h"

#include <algorithm>
#include <string_view>

#include "common/hex.h"
#include "common/serial_device.h"
#include "common/text.h"
#include "decode/header_fields.h"
#include "decode/readout.h"
#include "link/line_timing.h"
#include "netmgmt/primary_scan.h"
#include "netmgmt/selection.h"

namespace mbus {

SearchPattern::SearchPattern(SelectMode mode) : mode_(mode) { setWildcardsAfter(0); }

void SearchPattern::setWildcardsAfter(size_t p) {
  for (size_t i = p + 1; i < kFabEnd; ++i)
    pos_[i] = limit(i) == 0xFF ? 0xFF : 0x0F;
}

uint8_t SearchPattern::digitPair(size_t first) const {
  return static_cast<uint8_t>(16 * pos_[first] + pos_[first + 1]);
}

SecondaryAddress SearchPattern::address() const {
  SecondaryAddress a;
  for (size_t k = 0; k < 4; ++k)
    a.idNumber[k] = digitPair(2 * k);
  a.manufacturer = {pos_[kIdEnd], pos_[kIdEnd + 1]};
  a.version = pos_[kIdEnd + 2];
  a.medium = pos_[kIdEnd + 3];
  if (enhanced_) {
    std::array<uint8_t, 4> fab{};
    for (size_t k = 0; k < 4; ++k)
      fab[k] = digitPair(kBytesEnd + 2 * k);
    a.fabrication = fab;
  }
  a.selectMode = mode_;
  return a;
}

bool SearchPattern::next(bool collided) {
  const size_t last = at_ + 1;
  if (!collided || last == kFabEnd || (last == kIdEnd && mode_ == SelectMode::IdOnly)) {
    // Nothing more to narrow: with all 20 positions fixed, or with the
    // identification number that CI 55h carries alone (slaves that share it
    // cannot be told apart, so the search goes on past them).
    ++pos_[at_];
  } else {
    enhanced_ = enhanced_ || last == kBytesEnd;
    at_ = last;
    pos_[at_] = 0;
  }
  while (pos_[at_] >= limit(at_)) {
    if (at_ == 0)
      return false;
    if (at_ == kBytesEnd)
      enhanced_ = false;
    --at_;
    ++pos_[at_];
  }
  setWildcardsAfter(at_);
  return true;
}

namespace {

constexpr std::string_view kPatternBlanks = "                                             "; // 45

std::string hexOf(const uint8_t *bytes, size_t n) {
  std::string t;
  for (size_t i = 0; i < n; ++i)
    t += byteToHex(bytes[i]);
  return t;
}

std::string patternText(const SecondaryAddress &a) {
  std::string t = idNumberHex(a.idNumber);
  for (uint8_t b : {a.manufacturer[0], a.manufacturer[1], a.version, a.medium})
    t += "," + byteToHex(b);
  if (a.fabrication)
    t += " | 0C,78," + hexOf(a.fabrication->data(), 4);
  return t;
}

void blankPattern(TextOutput &out) {
  out.gotoColumn(1);
  out.write(kPatternBlanks);
  out.gotoColumn(1);
}

// About 120 ms: long enough for every slave of a collision to have finished
// its answer before the bus is used again.
void collisionWait(Network &net) {
  for (int i = 0; i < 24; ++i)
    net.link.line.waitTicks(kTicks5ms);
}

bool breakSeen(const Network &net) { return (net.link.state.lineErrors & lineerr::Break) != 0; }

// Several slaves answered at once: wait until they are quiet, bring their
// UARTs back in step after a break (a change of rate makes every slave's
// receiver start afresh), and reset them all.
ProbeResult collision(Network &net, uint16_t rate) {
  collisionWait(net);
  if (breakSeen(net)) {
    net.link.line.switchMasterBaud(300);
    net.link.line.switchMasterBaud(rate);
  }
  sendNke(net.link, kBroadcastAddress);
  return {false, false};
}

// The identification number of an answer read in one byte order (positions
// 8 to 11) or the other (11 to 8), ID1 first.
std::array<uint8_t, 4> idReading(const Telegram &rx, bool msb) {
  std::array<uint8_t, 4> id{};
  for (size_t k = 0; k < 4; ++k)
    id[k] = rx.at(msb ? 8 + static_cast<int>(k) : 11 - static_cast<int>(k));
  return id;
}

// The secondary address in an answer's header, in display order whatever the
// slave's byte order, selected as wanted was (variant, fabrication number).
SecondaryAddress answerAddress(const Telegram &rx, const SecondaryAddress &wanted) {
  const bool msb = msbFirst(rx);
  SecondaryAddress a = wanted;
  a.idNumber = idReading(rx, msb);
  a.manufacturer = {rx.at(msb ? 12 : 13), rx.at(msb ? 13 : 12)};
  a.version = rx.at(14);
  a.medium = rx.at(15);
  return a;
}

ProbeResult recordVariable(Network &net, const Telegram &answer, uint16_t rate, SelectMode mode) {
  TextOutput &out = net.out;
  blankPattern(out);
  out.write("    " + idNumberText(answer) + " ");
  out.write(mediumText(answer));
  out.gotoColumn(37);
  out.write(" " + manufacturerText(answer) + " ");
  out.write(rightAligned(versionText(answer), 3));
  out.lineEnd();
  SecondarySlave e;
  static_cast<SecondaryAddress &>(e) = answerAddress(answer, {});
  e.selectMode = mode;
  e.baudRate = rate;
  e.singleRecord = holdsSingleRecord(answer, net.link.config, out);
  net.slaves.secondaryVariable.add(e);
  net.out.found(e, answer);
  return {true, false};
}

// Whether the identification digits of the pattern (Fh: any digit) select
// this number.
bool patternSelects(const std::array<uint8_t, 4> &pattern, const std::array<uint8_t, 4> &id) {
  for (size_t k = 0; k < 4; ++k)
    for (int shift : {4, 0}) {
      const int digit = (pattern[k] >> shift) & 0x0F;
      if (digit != 0x0F && digit != ((id[k] >> shift) & 0x0F))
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
SelectedId selectedIdNumber(Network &net, const Telegram &answer, const SecondaryAddress &wanted,
                            uint16_t rate) {
  const bool msb = msbFirst(answer);
  SelectedId r{idReading(answer, msb)};
  const auto other = idReading(answer, !msb);
  const bool fits = patternSelects(wanted.idNumber, r.id);
  const bool otherFits = patternSelects(wanted.idNumber, other);
  if (r.id == other || (fits && !otherFits) || (!fits && !otherFits))
    return r;
  if (!fits) {
    r.id = other;
    return r;
  }
  sendNke(net.link, kBroadcastAddress);
  SecondaryAddress full = wanted;
  full.idNumber = r.id;
  const AnswerKind kind = sendSelect(net.link, full);
  if (kind == AnswerKind::UserBreak) {
    r.outcome = {false, true};
    return r;
  }
  if (kind == AnswerKind::Invalid || net.link.state.frameErrors != 0 || breakSeen(net)) {
    r.outcome = collision(net, rate);
    return r;
  }
  if (kind == AnswerKind::TimeOut)
    r.id = other;
  sendNke(net.link, kBroadcastAddress);
  return r;
}

ProbeResult recordFixed(Network &net, const Telegram &answer, const std::array<uint8_t, 4> &id,
                        uint16_t rate, SelectMode mode) {
  TextOutput &out = net.out;
  blankPattern(out);
  out.write("         " + idNumberHex(id) + "     ");
  out.write(mediumText(answer));
  out.lineEnd();
  SecondarySlave e;
  e.idNumber = id;
  e.manufacturer = {0xFF, 0xFF};
  e.version = 0xFF;
  e.medium = 0xFF;
  e.baudRate = rate;
  e.singleRecord = false;
  e.selectMode = mode;
  net.slaves.secondaryFixed.add(e);
  net.out.found(e, answer);
  return {true, false};
}

// Whether the selection leaves a field open, so that more than one slave
// may have answered it: a wildcard digit of the identification or
// fabrication number, or a wildcard byte where the variant sends them.
bool holdsWildcards(const SecondaryAddress &a) {
  auto digitsOpen = [](const std::array<uint8_t, 4> &bytes) {
    for (uint8_t b : bytes)
      if ((b & 0x0F) == 0x0F || (b >> 4) == 0x0F)
        return true;
    return false;
  };
  if (digitsOpen(a.idNumber))
    return true;
  if (a.selectMode == SelectMode::IdOnly)
    return false;
  for (uint8_t b : {a.manufacturer[0], a.manufacturer[1], a.version, a.medium})
    if (b == 0xFF)
      return true;
  return a.fabrication && digitsOpen(*a.fabrication);
}

// Several slaves answering at once put the AND of their frames on the line,
// and about one such frame in 256 carries a right checksum. A second read
// with the frame count bit toggled tells it from one slave: each slave counts
// its access number on, so the AND changes and is right by chance again only
// about once in 256 times, while a lone slave answers cleanly with its own
// header once more.
bool answersAlone(Network &net, const Telegram &first, AnswerKind &kind) {
  kind = requestUd2(net.link, kSelectedAddress);
  if (kind != AnswerKind::RSP_UD || net.link.state.frameErrors != 0 || breakSeen(net))
    return false;
  const Telegram &again = net.link.state.rxTelegram;
  // The CI-field and the address fields, as far as the first answer has them.
  const int headerEnd = std::min(isVariableStructure(first) ? 15 : 11, first.length - 2);
  if (again.length - 2 < headerEnd)
    return false;
  for (int pos = 7; pos <= headerEnd; ++pos)
    if (again.at(pos) != first.at(pos))
      return false;
  return true;
}

} // namespace

ProbeResult probe(Network &net, const SecondaryAddress &wanted, uint16_t rate) {
  TextOutput &out = net.out;
  LinkState &state = net.link.state;
  out.gotoColumn(1);
  out.write(patternText(wanted));
  out.gotoColumn(1);

  AnswerKind kind = sendSelect(net.link, wanted);
  if (kind == AnswerKind::TimeOut)
    return {true, false};
  if (kind == AnswerKind::UserBreak)
    return {false, true};
  if (breakSeen(net) || kind == AnswerKind::Invalid)
    return collision(net, rate);

  kind = requestUd2(net.link, kSelectedAddress);
  for (int request = 2; request <= 3 && kind == AnswerKind::TimeOut; ++request)
    kind = requestUd2(net.link, kSelectedAddress);
  if (kind == AnswerKind::UserBreak)
    return {false, true};
  if (kind == AnswerKind::TimeOut)
    return {true, false}; // selected, but it gives no data: not recorded
  if (kind == AnswerKind::Invalid || state.frameErrors != 0 || breakSeen(net))
    return collision(net, rate);

  // The confirmation below brings E5h or nothing; the texts and the entry
  // come from this answer.
  const Telegram answer = state.rxTelegram;
  if (kind == AnswerKind::RSP_UD && holdsWildcards(wanted)) {
    AnswerKind again = AnswerKind::TimeOut;
    if (!answersAlone(net, answer, again))
      return again == AnswerKind::UserBreak ? ProbeResult{false, true} : collision(net, rate);
  }
  if (kind == AnswerKind::RSP_UD && isVariableStructure(answer)) {
    sendNke(net.link, kBroadcastAddress);
    // The full address as the slave gave it, so that only this slave can
    // answer: if another one does too, the first answer was not its alone.
    const AnswerKind confirm = sendSelect(net.link, answerAddress(answer, wanted));
    if (confirm == AnswerKind::UserBreak)
      return {false, true};
    if (confirm == AnswerKind::TimeOut || confirm == AnswerKind::Invalid ||
        state.frameErrors != 0 || breakSeen(net))
      return collision(net, rate);
    sendNke(net.link, kBroadcastAddress);
    return recordVariable(net, answer, rate, wanted.selectMode);
  }
  if (kind == AnswerKind::RSP_UD && isFixedStructure(answer)) {
    const SelectedId selected = selectedIdNumber(net, answer, wanted, rate);
    if (!selected.outcome.done)
      return selected.outcome;
    return recordFixed(net, answer, selected.id, rate, wanted.selectMode);
  }

  // One slave answered cleanly, but not with a header by which it could be
  // selected again: shown, not recorded.
  blankPattern(out);
  out.write("    " + idNumberHex(wanted.idNumber) + " ");
  out.write(kind == AnswerKind::RSP_UD ? std::string("Invalid CI-Field") : answerText(state, kind));
  out.lineEnd();
  return {true, false};
}

bool searchVariant(Network &net, uint16_t rate, SelectMode mode) {
  net.link.line.switchMasterBaud(rate);
  sendNke(net.link, kSelectedAddress);
  collisionWait(net);

  SearchPattern pattern(mode);
  for (;;) {
    const ProbeResult res = probe(net, pattern.address(), rate);
    if (res.abort)
      return false;
    const bool wasEnhanced = pattern.enhanced();
    const bool more = pattern.next(!res.done);
    if (wasEnhanced && !pattern.enhanced())
      blankPattern(net.out);
    if (!more) {
      net.out.deleteLine(); // the pattern line
      return true;
    }
  }
}

void wildcardSearchAtRate(Network &net, uint16_t rate) {
  const Config &config = net.link.config;
  const bool enabled[] = {config.SelMode1, config.SelMode2, config.SelDylfinE};
  for (size_t i = 0; i < std::size(kSelectModes); ++i)
    if (enabled[i])
      searchVariant(net, rate, kSelectModes[i]);
}

} // namespace mbus

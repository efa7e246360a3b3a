#include "netmgmt/selection.h"

#include <iterator>

#include "common/hex.h"
#include "netmgmt/network.h"

namespace mbus {

namespace {

constexpr uint8_t kSndUd = 0x53;

// Puts bytes from txTelegram position at on, in their order or reversed;
// returns the position after them.
template <size_t N>
int putBytes(Telegram &tx, int at, const std::array<uint8_t, N> &bytes, bool reversed) {
  for (size_t i = 0; i < N; ++i)
    tx.put(at++, bytes[reversed ? N - 1 - i : i]);
  return at;
}

// Writes the selection fields from txTelegram position 8 on; returns the
// position after them.
int putSelection(Telegram &tx, const SecondaryAddress &a) {
  const bool reversed = a.selectMode == SelectMode::LeastFirst;
  int at = putBytes(tx, 8, a.idNumber, reversed);
  if (a.selectMode == SelectMode::IdOnly)
    return at;
  at = putBytes(tx, at, a.manufacturer, reversed);
  tx.put(at++, a.version);
  tx.put(at++, a.medium);
  if (a.fabrication) {
    // DIF 0Ch (8-digit BCD), VIF 78h (fabrication number).
    tx.put(at++, 0x0C);
    tx.put(at++, 0x78);
    at = putBytes(tx, at, *a.fabrication, reversed);
  }
  return at;
}

} // namespace

uint8_t selectCiField(SelectMode mode) {
  switch (mode) {
  case SelectMode::LeastFirst:
    return 0x52;
  case SelectMode::MostFirst:
    return 0x56;
  default:
    return 0x55;
  }
}

AnswerKind sendSelect(Link &link, const SecondaryAddress &address) {
  const int end = putSelection(link.state.txTelegram, address);
  return sendUserData(link, kSelectedAddress, static_cast<uint8_t>(end - 8), kSndUd,
                      selectCiField(address.selectMode));
}

AnswerKind selectByPattern(Link &link, const Config &cfg, const SecondaryAddress &pattern,
                           bool &sent) {
  const bool enabled[] = {cfg.SelMode1, cfg.SelMode2,
                          cfg.SelDylfinE && !pattern.fabrication.has_value()};
  AnswerKind k = AnswerKind::TimeOut;
  sent = false;
  for (size_t i = 0; i < std::size(kSelectModes); ++i) {
    if (!enabled[i])
      continue;
    sent = true;
    if (k != AnswerKind::TimeOut)
      continue;
    SecondaryAddress a = pattern;
    a.selectMode = kSelectModes[i];
    k = sendSelect(link, a);
  }
  return k;
}

} // namespace mbus

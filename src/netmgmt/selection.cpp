#include "netmgmt/selection.h"

namespace mbus {

uint8_t selectCiField(uint8_t selectMode) {
  switch (selectMode) {
  case 0:
    return 0x52;
  case 1:
    return 0x56;
  default:
    return 0x55;
  }
}

namespace {
// Writes the selection fields from txTelegram position 8 on; returns the
// number of data bytes.
int putSelection(Telegram &tx, uint8_t id1, uint8_t id2, uint8_t id3, uint8_t id4, uint8_t man1,
                 uint8_t man2, uint8_t ver, uint8_t med, uint8_t selectMode) {
  if (selectMode == 0) {
    const uint8_t bytes[] = {id4, id3, id2, id1, man2, man1, ver, med};
    for (int i = 0; i < 8; ++i)
      tx.put(8 + i, bytes[i]);
    return 8;
  }
  if (selectMode == 1) {
    const uint8_t bytes[] = {id1, id2, id3, id4, man1, man2, ver, med};
    for (int i = 0; i < 8; ++i)
      tx.put(8 + i, bytes[i]);
    return 8;
  }
  const uint8_t bytes[] = {id1, id2, id3, id4};
  for (int i = 0; i < 4; ++i)
    tx.put(8 + i, bytes[i]);
  return 4;
}
} // namespace

AnswerKind sendSelect(Link &link, uint8_t id1, uint8_t id2, uint8_t id3, uint8_t id4, uint8_t man1,
                      uint8_t man2, uint8_t ver, uint8_t med, uint8_t selectMode) {
  int n = putSelection(link.state.txTelegram, id1, id2, id3, id4, man1, man2, ver, med, selectMode);
  return sendUserData(link, 253, static_cast<uint8_t>(n), 0x53, selectCiField(selectMode));
}

AnswerKind sendEnhancedSelect(Link &link, uint8_t id1, uint8_t id2, uint8_t id3, uint8_t id4,
                              uint8_t man1, uint8_t man2, uint8_t ver, uint8_t med, uint8_t fab1,
                              uint8_t fab2, uint8_t fab3, uint8_t fab4, uint8_t selectMode) {
  if (selectMode > 1)
    return sendSelect(link, id1, id2, id3, id4, man1, man2, ver, med, selectMode);
  Telegram &tx = link.state.txTelegram;
  int n = putSelection(tx, id1, id2, id3, id4, man1, man2, ver, med, selectMode);
  // DIF 0Ch (8-digit BCD), VIF 78h (fabrication number).
  tx.put(8 + n, 0x0C);
  tx.put(9 + n, 0x78);
  const uint8_t fab[] = {fab1, fab2, fab3, fab4};
  for (int i = 0; i < 4; ++i)
    tx.put(10 + n + i, selectMode == 0 ? fab[3 - i] : fab[i]);
  return sendUserData(link, 253, static_cast<uint8_t>(n + 6), 0x53, selectCiField(selectMode));
}

} // namespace mbus

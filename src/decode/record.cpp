/*
 * Finds the extent of a record's manufacturer data, then appends those bytes to its value text as
 * hexadecimal.
 */
#include "decode/record.h"

namespace mbus {

ManufacturerData manufacturerDataAt(RecordContext &ctx, int dataStart) {
  if ((ctx.dataField & 0x0F) == 0x0D) {
    const uint8_t lvar = ctx.at(dataStart);
    // The count becomes 0 here, so only this mark shows that the returned end is unusable.
    if (lvarRow(lvar).kind == LvarKind::reserved)
      ctx.reservedLvarAt = dataStart;
    const int n = lvarDataBytes(lvar);
    return {dataStart + 1, n, dataStart + 1 + n};
  }
  const int n = kDataFields[ctx.dataField & 0x0F].manufacturerBytes;
  return {dataStart, n, dataStart + n};
}

void dumpManufacturerData(RecordContext &ctx, int start, int count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  RecordText &v = ctx.record.valueText;
  // Stops at whole bytes: after a leading "$", 127 bytes fill the 255 characters exactly.
  for (int i = 0; i < count && v.size() + 2 <= kMaxText; ++i) {
    const uint8_t b = ctx.at(start + i);
    v.push_back(kDigits[b >> 4]);
    v.push_back(kDigits[b & 0x0F]);
  }
}

} // namespace mbus

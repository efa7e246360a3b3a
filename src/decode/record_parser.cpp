#include "decode/record_parser.h"

#include <array>
#include <charconv>
#include <cstring>

#include "common/hex.h"
#include "decode/header_fields.h"
#include "decode/values.h"
#include "decode/vif_tables.h"

namespace mbus {

namespace {

// A chain holds at most this many bytes counted from the VIF.
constexpr int kMaxChain = 11;

// The data bytes of one record: more than the longest, 191 bytes of text
// after an LVAR.
using DataBytes = std::array<uint8_t, 256>;

// Copies count bytes from position start to the front of `to` (positions past
// the received telegram give 0).
void gather(const RecordContext &ctx, int start, int count, DataBytes &to) {
  // The usual case, up to 8 bytes with a block of 8 inside the received
  // telegram: one copy of 8 bytes, of which those past count are not read.
  if (ctx.rx && count <= 8 && start >= 1 && start + 7 <= ctx.rx->length) {
    copyBlock<8>(to, ctx.rx->bytes.data() + (start - 1));
    return;
  }
  for (int i = 0; i < count; ++i)
    to[static_cast<size_t>(i)] = ctx.at(start + i);
}

// Data bytes that a LVAR announces. Beyond the codings the decoder shows,
// the length byte is trusted as well (F0h-FAh: LVAR - F0h bytes), so that
// the walk skips data it cannot show instead of reading them as records. A
// reserved LVAR has no length: it is noted, and the walk stops at the record.
int lvarSkipBytes(RecordContext &ctx, int at) {
  const uint8_t lvar = ctx.at(at);
  if (lvarRow(lvar).kind == LvarKind::reserved)
    ctx.reservedLvarAt = at;
  return lvarDataBytes(lvar);
}

struct DataExtent {
  int start; // first data byte
  int count;
  int end; // position after the data
};

// Where the data of a record lie by its data field alone (the LVAR byte
// counted for 0Dh).
DataExtent dataExtent(RecordContext &ctx) {
  const int n0 = ctx.dataStart;
  switch (ctx.dataField) {
  case 0x0:
  case 0x8:
    return {n0, 0, n0};
  case 0xD: {
    const int n = lvarSkipBytes(ctx, n0);
    return {n0 + 1, n, n0 + 1 + n};
  }
  default: {
    const int n = kDataFields[ctx.dataField].bytes;
    return {n0, n, n0 + n};
  }
  }
}

// An error VIFE: the error text stands for the value, followed by the data
// bytes (if any) in hexadecimal, which the data field still counts.
int decodeErrorData(RecordContext &ctx) {
  const DataExtent d = dataExtent(ctx);
  if (d.count > 0) {
    DataBytes b;
    gather(ctx, d.start, d.count, b);
    ctx.record.valueText += ' ';
    ctx.record.valueText += hexValueText(b.data(), d.count, ctx.msbFirst);
  }
  return d.end;
}

// Data of a record by its kind and data field; returns the position after it.
int decodeData(RecordContext &ctx) {
  DataRecord &r = ctx.record;
  const int n0 = ctx.dataStart;
  DataBytes b; // gather fills what is read
  switch (ctx.valueKind) {
  case ValueKind::date:
    gather(ctx, n0, 2, b);
    assignDateText(r.valueText, b.data(), ctx.msbFirst);
    return n0 + 2;
  case ValueKind::dateTime:
    if (ctx.dataField == 0x6) {
      // Type I: date and time with seconds in 6 bytes.
      gather(ctx, n0, 6, b);
      assignDateTimeSecondsText(r.valueText, b.data(), ctx.msbFirst);
      return n0 + 6;
    }
    gather(ctx, n0, 4, b);
    assignDateTimeText(r.valueText, b.data(), ctx.msbFirst);
    return n0 + 4;
  case ValueKind::errorCode:
    return decodeErrorData(ctx);
  case ValueKind::manufacturer:
    return ctx.position;
  case ValueKind::number:
  case ValueKind::hex:
    break;
  }
  // An error text that a later VIFE superseded is no value.
  r.valueText.clear();
  const bool hex = ctx.valueKind == ValueKind::hex;
  switch (ctx.dataField) {
  case 0x0:
  case 0x8:
    return n0;
  case 0xF:
    return n0 + 8;
  case 0x9:
  case 0xA:
  case 0xB:
  case 0xC:
  case 0xE: {
    const int count = kDataFields[ctx.dataField].bytes;
    gather(ctx, n0, count, b);
    assignBcdText(r.valueText, b.data(), count, ctx.msbFirst, BcdSign::positive, ctx.exponent,
                  r.unitText);
    return n0 + count;
  }
  case 0xD: {
    const uint8_t lvar = ctx.at(n0);
    const LvarRow &row = lvarRow(lvar);
    const int n = lvarSkipBytes(ctx, n0);
    gather(ctx, n0 + 1, n, b);
    switch (row.kind) {
    case LvarKind::ascii:
      assignAsciiText(r.valueText, b.data(), n, ctx.msbFirst);
      if (ctx.exponent != 0) {
        char head[16];
        char *e = head;
        *e++ = ' ';
        *e++ = 'e';
        e = std::to_chars(e, head + sizeof head, ctx.exponent).ptr;
        *e++ = ' ';
        r.unitText.prepend(std::string_view(head, static_cast<size_t>(e - head)));
      }
      return n0 + 1 + n;
    case LvarKind::positiveBcd:
    case LvarKind::negativeBcd:
      assignBcdText(r.valueText, b.data(), n, ctx.msbFirst,
                    row.kind == LvarKind::negativeBcd ? BcdSign::negative : BcdSign::positive,
                    ctx.exponent, r.unitText);
      return n0 + 1 + n;
    case LvarKind::binary:
      if (n == 0)
        return n0 + 1;
      if (n <= 8)
        assignNumberText(r.valueText, signedInteger(b.data(), n, ctx.msbFirst), ctx.exponent);
      else // up to 15 bytes: exact in 128 bits
        r.valueText = numberText(wideInteger(b.data(), n, ctx.msbFirst), ctx.exponent);
      return n0 + 1 + n;
    case LvarKind::real:
      if (n == 4 || n == 6 || n == 8 || n == 10)
        assignNumberText(r.valueText, realValue(b.data(), n, ctx.msbFirst), ctx.exponent);
      return n0 + 1 + n;
    case LvarKind::reserved:
      return n0 + 1; // the walk stops here (reservedLvarAt)
    }
    return n0 + 1;
  }
  default: {
    // 1..7: binary integers and the 32-bit real.
    const int count = kDataFields[ctx.dataField].bytes;
    gather(ctx, n0, count, b);
    if (hex)
      assignHexValueText(r.valueText, b.data(), count, ctx.msbFirst);
    else if (ctx.dataField == 0x5)
      assignNumberText(r.valueText, realValue(b.data(), 4, ctx.msbFirst), ctx.exponent);
    else
      assignNumberText(r.valueText, signedInteger(b.data(), count, ctx.msbFirst), ctx.exponent);
    return n0 + count;
  }
  }
}

void readVifeChain(RecordContext &ctx) {
  while ((ctx.chainByte & 0x80) && ctx.vifLength < kMaxChain) {
    const uint8_t vife = ctx.at(ctx.position + ctx.headerLength + ctx.vifLength);
    ctx.chainByte = vife;
    describeCombinableVife(ctx, vife);
    if ((vife & 0x7F) == 0x7F)
      return; // it counted itself and took the rest of the chain
    ++ctx.vifLength;
  }
}

// The VIFEs after a manufacturer-specific VIF are the manufacturer's too
// (EN 13757-3): they are counted, not described, so that no word of the
// standard's tables is put on them.
void skipVifeChain(RecordContext &ctx) {
  while ((ctx.chainByte & 0x80) && ctx.vifLength < kMaxChain) {
    ctx.chainByte = ctx.at(ctx.position + ctx.headerLength + ctx.vifLength);
    ++ctx.vifLength;
  }
}

// What a writer needs to compute with the record's value.
void noteSource(RecordContext &ctx, int start, const RecordWalk &walk) {
  ctx.record.source = {static_cast<uint16_t>(start),
                       static_cast<uint16_t>(ctx.dataStart),
                       walk.position,
                       ctx.dataField,
                       ctx.valueKind,
                       static_cast<int8_t>(ctx.exponent)};
}

// Ends the walk at the record from p whose LVAR gave no length: the record
// is not returned, and the user data from its DIF on are kept as they are.
void stopAtUnknownLength(const Telegram &rx, const RecordContext &ctx, int p, int lastData,
                         RecordWalk &walk) {
  walk.endOfData = true;
  walk.lengthUnknown = true;
  walk.reservedLvar = rx.at(ctx.reservedLvarAt);
  walk.position = static_cast<uint16_t>(p);
  walk.undecoded.assign(1, '$');
  for (int q = p; q <= lastData; ++q)
    walk.undecoded += byteToHex(rx.at(q));
}

} // namespace

std::string lengthUnknownText(const RecordWalk &walk) {
  return "Error in telegram : LVAR = " + byteToHex(walk.reservedLvar) +
         "h is reserved, the record's length is unknown!";
}

void decodeNextRecord(const Telegram &rx, const Config &config, RecordWalk &walk,
                      DataRecord &record) {
  // The record is filled in place; its texts live inside it.
  RecordContext ctx(record);
  ctx.rx = &rx;
  ctx.currencyUnit = config.CurrencyUnit;
  ctx.msbFirst = msbFirst(rx);

  DataRecord &r = ctx.record;
  walk.manufacturerDataHead.clear();
  walk.manufacturerDataTail.clear();
  r.valueText.clear();
  r.unitText.clear();
  r.quantityText.clear();
  walk.endOfData = false;
  walk.moreRecordsFollow = false;
  walk.overrun = false;
  walk.lengthUnknown = false;
  walk.undecoded.clear();
  ctx.exponent = 0;

  int p = walk.position;
  const int l = rx.at(2);
  const int checksumPos = l + 5;
  const int lastData = l + 4;
  if (p == checksumPos) {
    walk.endOfData = true;
    walk.position = static_cast<uint16_t>(p + 1);
    return;
  }
  if (p > checksumPos) {
    // The previous record ran past the user data.
    walk.endOfData = true;
    walk.overrun = true;
    return;
  }
  // Idle fillers between records are skipped; fillers up to the last user
  // data byte end the structure.
  while (rx.at(p) == 0x2F && p < lastData)
    ++p;
  if (rx.at(p) == 0x2F) {
    walk.position = static_cast<uint16_t>(p);
    walk.endOfData = true;
    return;
  }
  const uint8_t dif = rx.at(p);
  if (dif == 0x0F || dif == 0x1F) {
    // End of the standard structure; manufacturer data up to the checksum.
    walk.position = static_cast<uint16_t>(p);
    walk.endOfData = true;
    walk.moreRecordsFollow = dif == 0x1F;
    if (p < lastData) {
      walk.manufacturerDataHead.assign(1, '$');
      for (int q = p + 1; q <= lastData; ++q)
        (q - p <= 127 ? walk.manufacturerDataHead : walk.manufacturerDataTail) +=
            byteToHex(rx.at(q));
    }
    return;
  }

  ctx.position = p;
  r.storageNumber = 0;
  r.tariff = 0;
  r.subunit = 0;
  r.allStorage = r.allTariffs = r.allSubunits = false;
  ctx.dataField = dif & 0x0F;
  r.storageNumber = (dif >> 6) & 1;
  r.functionText.assign(kFunctionTexts[(dif >> 4) & 3]);
  ctx.headerLength = 1;
  int difes = 0;
  uint8_t last = dif;
  // At most three DIFEs; after the third the next byte is the VIF whatever
  // its extension bit says.
  while ((last & 0x80) && difes < 3) {
    ++difes;
    last = rx.at(p + difes);
    r.storageNumber |= static_cast<uint16_t>((last & 0x0F) << (4 * difes - 3));
    r.tariff |= static_cast<uint16_t>(((last >> 4) & 1) << (2 * difes - 2));
    r.tariff |= static_cast<uint16_t>(((last >> 5) & 1) << (2 * difes - 1));
    r.subunit |= static_cast<uint16_t>(((last >> 6) & 1) << (difes - 1));
    ctx.headerLength = difes + 1;
  }
  switch (difes) {
  case 1:
    r.allStorage = r.storageNumber == 31;
    break;
  case 2:
    r.allStorage = r.storageNumber == 511;
    r.allSubunits = r.subunit == 3;
    r.allTariffs = r.tariff == 15;
    break;
  case 3:
    r.allStorage = r.storageNumber == 8191;
    r.allSubunits = r.subunit == 7;
    r.allTariffs = r.tariff == 63;
    break;
  default:
    break;
  }

  const int vifPos = p + ctx.headerLength;
  const uint8_t vif = rx.at(vifPos);
  ctx.valueKind = ValueKind::number;
  switch (vif) {
  case 0x7C:
  case 0xFC: {
    // Plain-text unit, sent last character first. The count is kept wide:
    // a length byte of 254 or 255 must not wrap it.
    const int n = rx.at(vifPos + 1);
    r.quantityText.clear();
    char text[kMaxText];
    size_t k = 0;
    text[k++] = ' ';
    for (int q = vifPos + 1 + n; q >= vifPos + 2 && k < kMaxText; --q)
      text[k++] = static_cast<char>(rx.at(q));
    r.unitText.assign(std::string_view(text, k));
    ctx.chainByte = vif;
    ctx.vifLength = n + 2;
    break;
  }
  case 0xFB:
    ctx.chainByte = rx.at(vifPos + 1);
    ctx.vifLength = 2;
    describeFbExtension(ctx, ctx.chainByte);
    break;
  case 0xFD:
    ctx.chainByte = rx.at(vifPos + 1);
    ctx.vifLength = 2;
    describeFdExtension(ctx, ctx.chainByte);
    break;
  case 0x7F:
  case 0xFF: {
    r.quantityText.assign("man. specific");
    ctx.valueKind = ValueKind::manufacturer;
    ctx.vifLength = 1;
    ctx.chainByte = vif;
    r.valueText.assign(1, '$');
    skipVifeChain(ctx);
    ctx.dataStart = p + ctx.headerLength + ctx.vifLength;
    const ManufacturerData md = manufacturerDataAt(ctx, ctx.dataStart);
    if (ctx.reservedLvarAt != 0) {
      stopAtUnknownLength(rx, ctx, p, lastData, walk);
      return;
    }
    dumpManufacturerData(ctx, md.start, md.count);
    walk.position = static_cast<uint16_t>(md.end);
    noteSource(ctx, p, walk);
    return;
  }
  default:
    ctx.chainByte = vif;
    ctx.vifLength = 1;
    describePrimaryVif(ctx, vif);
    break;
  }
  readVifeChain(ctx);
  if (ctx.reservedLvarAt != 0) {
    stopAtUnknownLength(rx, ctx, p, lastData, walk);
    return;
  }
  if (ctx.valueKind == ValueKind::manufacturer) {
    walk.position = static_cast<uint16_t>(ctx.position);
    noteSource(ctx, p, walk);
    return;
  }
  ctx.dataStart = p + ctx.headerLength + ctx.vifLength;
  const int next = decodeData(ctx);
  if (ctx.reservedLvarAt != 0) {
    stopAtUnknownLength(rx, ctx, p, lastData, walk);
    return;
  }
  walk.position = static_cast<uint16_t>(next);
  noteSource(ctx, p, walk);
}

} // namespace mbus

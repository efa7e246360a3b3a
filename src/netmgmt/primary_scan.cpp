#include "netmgmt/primary_scan.h"

#include "common/text.h"
#include "decode/header_fields.h"
#include "decode/readout.h"
#include "decode/record_parser.h"
#include "link/line_timing.h"

namespace mbus {

namespace {

// A garbled answer is asked for again, three requests in all; a silent
// address is asked once.
AnswerKind requestWithRetries(Link &link, uint8_t address) {
  AnswerKind kind = requestUd2(link, address);
  for (int request = 2; request <= 3; ++request) {
    if (kind == AnswerKind::UserBreak)
      break;
    if (kind != AnswerKind::Invalid && link.state.frameErrors == 0)
      break;
    kind = requestUd2(link, address);
  }
  return kind;
}

} // namespace

bool holdsSingleRecord(const Telegram &rx, const Config &config, TextOutput &out) {
  // Encrypted records are read whole, by the readout that decrypts them.
  if (securityOf(rx).encrypted())
    return false;
  RecordWalk walk;
  DataRecord record;
  decodeNextRecord(rx, config, walk, record);
  writeOverrunLine(out, walk);
  decodeNextRecord(rx, config, walk, record);
  writeOverrunLine(out, walk);
  return walk.endOfData;
}

void primaryScan(Network &net, uint16_t rate) {
  ScanOutput &c = net.out;
  Link &link = net.link;
  link.line.switchMasterBaud(rate);
  sendNke(link, kBroadcastAddress);
  AnswerKind last = AnswerKind::RSP_UD; // nothing to remove when nothing is scanned
  for (int a = link.config.SearchBegin; a <= link.config.SearchEnd; ++a) {
    const auto address = static_cast<uint8_t>(a);
    c.write(rightAligned(a, 3) + " ");
    const AnswerKind kind = requestWithRetries(link, address);
    if (kind == AnswerKind::UserBreak) {
      // Back over the number, so that what follows overwrites it.
      c.write("\b\b\b\b");
      return;
    }
    last = kind;
    const Telegram &rx = link.state.rxTelegram;
    if (kind == AnswerKind::RSP_UD && link.state.frameErrors != 0) {
      // Still garbled after every request: two slaves or more share the
      // address, and their answers overlap bit by bit. The fields would be
      // those of no meter; the wildcard search can tell the slaves apart.
      const PrimarySlave e{address, rate, false, true};
      net.slaves.primaryVariable.add(e);
      c.write("     several slaves answer");
      c.lineEnd();
      c.found(e);
    } else if (kind == AnswerKind::RSP_UD && isVariableStructure(rx)) {
      c.write(idNumberText(rx) + " ");
      c.write(mediumText(rx));
      c.gotoColumn(37);
      c.write(" " + manufacturerText(rx) + " ");
      c.write(rightAligned(versionText(rx), 3));
      c.lineEnd();
      const PrimarySlave e{address, rate, holdsSingleRecord(rx, link.config, c)};
      net.slaves.primaryVariable.add(e);
      c.found(e);
    } else if (kind == AnswerKind::RSP_UD && isFixedStructure(rx)) {
      const PrimarySlave e{address, rate, false};
      net.slaves.primaryFixed.add(e);
      c.write("     " + idNumberText(rx) + "     ");
      c.write(mediumText(rx));
      c.lineEnd();
      c.found(e);
    } else if (kind == AnswerKind::RSP_UD) {
      c.write("Invalid CI-Field");
      c.lineEnd();
    } else if (kind == AnswerKind::E5) {
      const PrimarySlave e{address, rate, false};
      net.slaves.primaryVariable.add(e);
      c.write("     Found, but no data available !");
      c.lineEnd();
      c.found(e);
    } else {
      c.write("\b\b\b\b");
    }
  }
  if (last != AnswerKind::RSP_UD)
    c.deleteLine();
}

} // namespace mbus

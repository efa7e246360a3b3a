/*
 * Reads one slave over the link, following its chain of telegrams, and turns the result into text
 * or JSON. readSlave selects the slave if it has a secondary address, optionally resets it, sends
 * the prepared user data and then repeats REQ_UD2 until the chain ends, fails or reaches the
 * limit. Each transaction reuses the one LinkState, so its outcome is copied into a ReadoutAnswer
 * before the next starts. The writers work from those copies in SlaveReadout and need no line; its
 * end field tells them how to read the list of answers.
 */
#include "netmgmt/slave_readout.h"

#include "common/hex.h"
#include "common/text.h"
#include "decode/header_fields.h"
#include "decode/security.h"
#include "link/buffer_display.h"
#include "link/frames.h"
#include "netmgmt/network.h"
#include "netmgmt/selection.h"

namespace mbus {

namespace {

// Must run right after the transaction, since the next one overwrites the state. The text is made
// here too because answerText reads that same state.
ReadoutAnswer answerOf(const LinkState &state, AnswerKind kind) {
  ReadoutAnswer a;
  a.rx = state.rxTelegram;
  a.kind = kind;
  a.frameErrors = state.frameErrors;
  a.lineErrors = state.lineErrors;
  a.answerTooLong = state.answerTooLong;
  a.bytesDiscarded = state.bytesDiscarded;
  a.answerDelayMicros = state.answerDelayMicros;
  a.text = answerText(state, kind);
  return a;
}

// The kind alone is not enough: an RSP_UD can come with frame errors set.
bool cleanRspUd(const ReadoutAnswer &a) { return a.kind == AnswerKind::RSP_UD && !a.frameErrors; }

bool acknowledged(const ReadoutAnswer &a) {
  return (a.kind == AnswerKind::E5 || a.kind == AnswerKind::CON_ACK) && !a.frameErrors;
}

// A collision garbles the bytes; a time-out or a clean answer is no sign.
bool garbled(AnswerKind kind, uint8_t frameErrors) {
  // An E5 with a frame error counts as garbled, and Invalid counts even with no error flag set.
  return kind == AnswerKind::Invalid || (kind != AnswerKind::TimeOut && frameErrors != 0);
}

// DIF 1Fh at the end of the records, decrypted first where they are
// encrypted and the key is known.
bool announcesMore(const Telegram &rx, const Config &config) {
  // Other telegrams, such as those of the fixed structure, are not walked for a DIF 1Fh, so the
  // chain ends with them as whole.
  if (!isVariableStructure(rx) && !isShortHeader(rx))
    return false;
  Telegram plain;
  const Opened opened = openTelegram(rx, config.meterKeys.get(), plain);
  return walkRecords(recordsOf(opened, rx, plain), config, [](const DataRecord &) {})
      .moreRecordsFollow;
}

// Selects the pattern; false when no variant got a clean E5.
bool select(Link &link, const ReadoutTarget &target, SlaveReadout &r) {
  // Runs a second time after a link reset and then replaces the selection fields of r.
  // severalAnswer is only ever set here, so a collision seen the first time is kept.
  bool sent = false;
  const AnswerKind k = selectByPattern(link, link.config, target.pattern, sent);
  r.selectionSent = sent;
  r.selection = sent ? k : AnswerKind::TimeOut;
  r.selectionText = answerText(link.state, r.selection);
  // When nothing was sent the flags in the state belong to an earlier exchange and must not count.
  const uint8_t errors = sent ? link.state.frameErrors : 0;
  if (sent && hasWildcard(target.pattern) && garbled(k, errors))
    r.severalAnswer = true;
  return sent && k == AnswerKind::E5 && errors == 0;
}

std::string selectLine(const SecondaryAddress &p) {
  std::string id;
  for (uint8_t b : p.idNumber)
    id += byteToHex(b);
  return "253:Select " + id + "," + byteToHex(p.manufacturer[0]) + byteToHex(p.manufacturer[1]) +
         "h," + byteToHex(p.version) + "h," + byteToHex(p.medium) + "h   ";
}

// The frame errors say more than the general text, so they replace it, joined by commas.
std::string failureText(const ReadoutAnswer &a) {
  if (a.frameErrors == 0)
    return a.text;
  std::string s;
  for (std::string_view e : frameErrorTexts(a))
    s += (s.empty() ? "" : ", ") + std::string(e);
  return s;
}

} // namespace

// In the identification number one Fh digit is enough: 12F45678 has the byte F4h and counts. The
// other fields need a whole FFh byte, so a version of 1Fh does not. The fabrication number is not
// looked at.
bool hasWildcard(const SecondaryAddress &p) {
  for (uint8_t b : p.idNumber)
    if ((b >> 4) == 0xF || (b & 0x0F) == 0xF)
      return true;
  return p.manufacturer[0] == 0xFF || p.manufacturer[1] == 0xFF || p.version == 0xFF ||
         p.medium == 0xFF;
}

// The texts follow the bit order: flags of 05h give those of bits 0 and 2.
std::vector<std::string_view> frameErrorTexts(const ReadoutAnswer &a) {
  std::vector<std::string_view> texts;
  for (int bit = 0; bit < 7; ++bit)
    if (a.frameErrors & (1u << bit))
      texts.push_back(frameErrorText(bit));
  if (a.answerTooLong)
    texts.push_back(kAnswerTooLong);
  return texts;
}

void readSlave(Link &link, const ReadoutTarget &target, const ReadoutOptions &options,
               SlaveReadout &r) {
  // Clears what an earlier readout left, so a caller may pass the same r again.
  r = SlaveReadout{};
  r.target = target;
  r.address = target.secondary ? kSelectedAddress : target.primary;
  LinkState &state = link.state;
  // Every way out of readSlave ends here, so port faults are kept even when the selection failed.
  auto finish = [&] {
    r.portEvents = link.line.takePortEvents();
    r.portDown = link.line.portDownReason();
  };

  if (target.secondary) {
    if (!select(link, target, r)) {
      r.end = ChainEnd::notSelected;
      return finish();
    }
  }
  if (options.linkReset == LinkReset::sndNke) {
    // An unacknowledged reset does not stop the readout; jsonReadoutOf reports it.
    const AnswerKind k = sendNke(link, r.address);
    r.linkReset = answerOf(state, k);
    // The reset deselected the slave: it is selected once more.
    if (target.secondary && !select(link, target, r)) {
      r.end = ChainEnd::notSelected;
      return finish();
    }
  }
  for (const std::vector<uint8_t> &t : options.sendFirst) {
    if (t.empty())
      continue;
    // The first byte of an entry is the CI-field, the rest are data. The one-byte length field
    // also counts C, A and CI, which leaves 255 - 3 = 252 data bytes; a longer entry is cut there.
    // User data start at position 8 of the telegram.
    const auto n = static_cast<uint8_t>(std::min<size_t>(t.size() - 1, 252));
    for (uint8_t i = 0; i < n; ++i)
      state.txTelegram.put(8 + i, t[1 + i]);
    const AnswerKind k = sendUserData(link, r.address, n, 0x53, t[0]);
    r.sent.push_back({t[0], answerOf(state, k)});
  }

  // A limit of 0 or less becomes 1, so at least one request goes out.
  const int limit = options.maxTelegrams < 1 ? 1 : options.maxTelegrams;
  for (int k = 1;; ++k) {
    const AnswerKind kind = requestUd2(link, r.address);
    // Stored before it is judged: a failed answer is the last in the list, and the code for
    // ChainEnd::broken relies on that.
    r.answers.push_back(answerOf(state, kind));
    const ReadoutAnswer &a = r.answers.back();
    if (!cleanRspUd(a)) {
      // Only the first answer is taken as a sign of several slaves; a garbled one later just
      // breaks the chain.
      if (k == 1 && target.secondary && hasWildcard(target.pattern) &&
          garbled(a.kind, a.frameErrors))
        r.severalAnswer = true;
      r.end = k == 1 ? ChainEnd::firstFailed : ChainEnd::broken;
      break;
    }
    // Asked before the limit: with a limit of 3, a third telegram that announces nothing more ends
    // the chain as whole, not as limit.
    if (!announcesMore(a.rx, link.config)) {
      r.end = ChainEnd::whole;
      break;
    }
    if (k >= limit) {
      r.end = ChainEnd::limit;
      break;
    }
  }
  finish();
}

ReadoutAnswer lastAnswer(const LinkState &state, AnswerKind kind) { return answerOf(state, kind); }

void writeUd2Answer(TextOutput &out, uint8_t address, const ReadoutAnswer &a, const Config &config,
                    ReadoutHooks &hooks) {
  writeUd2Request(out, address);
  writeUd2Result(out, a, config, hooks);
}

void writeUd2Request(TextOutput &out, uint8_t address) {
  out.write(rightAligned(address, 3) + ":REQ_UD2                      ");
}

void writeUd2Result(TextOutput &out, const ReadoutAnswer &a, const Config &config,
                    ReadoutHooks &hooks) {
  const bool clean = a.frameErrors == 0;
  out.write(a.text);
  if (a.kind == AnswerKind::RSP_UD && clean)
    writeStateText(out, a.rx);
  out.lineEnd();
  if (!clean) {
    // showErrorReport takes a LinkState, so one is filled from the kept answer; the link's own
    // state may have moved on since.
    LinkState shown;
    shown.rxTelegram = a.rx;
    shown.frameErrors = a.frameErrors;
    shown.lineErrors = a.lineErrors;
    shown.answerTooLong = a.answerTooLong;
    shown.bytesDiscarded = a.bytesDiscarded;
    showErrorReport(shown, out);
  }
  // Records are written only from a clean RSP_UD, as garbled bytes would show false values.
  if (a.kind != AnswerKind::RSP_UD || !clean)
    return;
  writeReadout(out, a.rx, config, hooks);
}

void writeSlaveReadout(TextOutput &out, const SlaveReadout &r, const Config &config,
                       ReadoutHooks &hooks) {
  auto line = [&out](const std::string &text) {
    out.write(text);
    out.lineEnd();
  };
  // readSlave gave up before any user data or request, so sent and answers are empty.
  if (r.end == ChainEnd::notSelected) {
    out.write(selectLine(r.target.pattern));
    line(r.severalAnswer ? std::string(kSeveralSlavesText) : r.selectionText);
    return;
  }
  for (const auto &[ci, a] : r.sent)
    if (!acknowledged(a))
      line(rightAligned(r.address, 3) + ":SND_UD CI " + byteToHex(ci) + "h" +
           (ci == kApplicationResetCi ? " (application reset)" : "") + "  " + a.text);
  for (const ReadoutAnswer &a : r.answers)
    writeUd2Answer(out, r.address, a, config, hooks);
  if (r.severalAnswer)
    line(std::string(kSeveralSlavesText));
  // The failed answer is in the list, so its size is the number of the missing telegram: two clean
  // ones and a time-out give 3.
  if (r.end == ChainEnd::broken)
    line("Telegram " + std::to_string(r.answers.size()) + " of the chain did not come");
  if (r.end == ChainEnd::limit)
    line("Stopped after " + std::to_string(r.answers.size()) +
         " telegrams (MaxTelegrams); more records follow");
}

// The result points into r.answers, so r must outlive it and stay unchanged.
JsonReadout jsonReadoutOf(const SlaveReadout &r, std::string source) {
  JsonReadout j;
  j.sourceKey = "address";
  j.source = std::move(source);
  // Static because its address is handed out in the result.
  static const Telegram kNothing;
  if (r.end == ChainEnd::notSelected) {
    j.telegrams.push_back({&kNothing, r.selection, {}});
  } else {
    // The failed last answer of a broken chain appears as a chain error instead. A first answer
    // that failed stays in, with its error texts. Broken means at least two answers, so the
    // subtraction cannot wrap.
    const size_t kept = r.end == ChainEnd::broken ? r.answers.size() - 1 : r.answers.size();
    for (size_t i = 0; i < kept; ++i)
      j.telegrams.push_back({&r.answers[i].rx, r.answers[i].kind, frameErrorTexts(r.answers[i])});
  }
  if (r.severalAnswer)
    j.errors.push_back({"selection", std::string(kSeveralSlavesText)});
  for (const auto &[ci, a] : r.sent)
    if (!acknowledged(a))
      j.errors.push_back(ci == kApplicationResetCi
                             ? JsonError{"reset", "application reset: " + failureText(a)}
                             : JsonError{"send", "SND_UD CI " + byteToHex(ci) +
                                                     "h not acknowledged: " + failureText(a)});
  // A reading whose reset went unanswered may be a repeat of the last one.
  if (r.linkReset && !acknowledged(*r.linkReset) && !r.answers.empty() &&
      cleanRspUd(r.answers.front()))
    j.errors.push_back({"reset", "SND_NKE not acknowledged: " + failureText(*r.linkReset)});
  if (r.end == ChainEnd::broken)
    j.errors.push_back(
        {"chain", "telegram " + std::to_string(r.answers.size()) +
                      " of the chain did not come: " + failureText(r.answers.back())});
  if (r.end == ChainEnd::limit)
    j.errors.push_back({"chain", "stopped after " + std::to_string(r.answers.size()) +
                                     " telegrams (MaxTelegrams); more records follow"});
  // Each fault once: a connection that is made and lost again on every try
  // tells the same each time.
  auto portError = [&j](const std::string &text) {
    for (const JsonError &e : j.errors)
      if (e.type == "port" && e.text == text)
        return;
    j.errors.push_back({"port", text});
  };
  for (const PortEvent &e : r.portEvents)
    if (e.kind != PortEvent::Kind::back)
      portError(e.text);
  // Often the same text as the last port event, in which case portError drops it.
  if (!r.portDown.empty())
    portError(r.portDown);
  return j;
}

} // namespace mbus

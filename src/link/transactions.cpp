/*
 * Carries out the master's requests: the public operations hand their arguments to transact, which
 * builds the frame, gets an answer, classifies and logs it, and repeats until an answer ends the
 * tries or triesInForce is reached. Telegrams, error counts and frame count bits share one
 * LinkState, so a transaction has to finish before the next begins. The frame count bits toggle
 * only after the loop, so a repeated SND_UD or REQ_UD carries the same bit as its first try.
 */
#include "link/transactions.h"

#include "link/frames.h"
#include "link/line_timing.h"
#include "link/telegram_log.h"
#include "link/test_slave.h"

namespace mbus {

bool isStopKind(Request r, AnswerKind k) {
  switch (r) {
  case Request::SndNke:
    return k == AnswerKind::E5 || k == AnswerKind::CON_ACK || k == AnswerKind::UserBreak;
  case Request::SndUd:
    return k == AnswerKind::E5 || k == AnswerKind::CON_NAK || k == AnswerKind::CON_ACK ||
           k == AnswerKind::UserBreak;
  case Request::ReqUd2:
    return k == AnswerKind::E5 || k == AnswerKind::RSP_UD || k == AnswerKind::RSP_NAK ||
           k == AnswerKind::UserBreak;
  case Request::ReqUd1:
    return k == AnswerKind::E5 || k == AnswerKind::RSP_UD || k == AnswerKind::RSP_NAK ||
           k == AnswerKind::RSP_AD2 || k == AnswerKind::UserBreak;
  }
  return false;
}

namespace {

// Bit 5 of a C-field is the frame count bit.
uint8_t withFcb(uint8_t cField, bool fcb) {
  // The caller's bit is cleared before the stored one goes in: 73h with fcb false gives 53h, 53h
  // with fcb true gives 73h.
  return static_cast<uint8_t>((cField & ~0x20) | (fcb ? 0x20 : 0));
}

AnswerKind transact(Link &link, Request request, uint8_t address, uint8_t cField = 0,
                    uint8_t ciField = 0, uint8_t dataLength = 0) {
  LinkState &s = link.state;
  // Built once, before the loop: the user data already lie in txTelegram, and the send FCB does
  // not change between tries.
  if (request == Request::SndUd)
    buildLongFrame(s.txTelegram, withFcb(cField, s.fcb.fcbSend[address] != 0), address, ciField,
                   dataLength);
  AnswerKind kind = AnswerKind::TimeOut;
  for (int attempt = 1;; ++attempt) {
    // With TriesNoSync = 1 the first try goes out at once, and the second and later ones follow a
    // resynchronise.
    if (attempt > link.config.TriesNoSync)
      link.line.resynchronise();
    switch (request) {
    case Request::SndNke:
      resetFcb(s.fcb, address);
      buildShortFrame(s.txTelegram, 0x40, address);
      break;
    case Request::ReqUd2:
      buildShortFrame(s.txTelegram, s.fcb.fcbRequest[address] ? 0x7B : 0x5B, address);
      break;
    case Request::ReqUd1:
      buildShortFrame(s.txTelegram, s.fcb.fcbRequest[address] ? 0x7A : 0x5A, address);
      break;
    case Request::SndUd:
      break;
    }
    bool userBreak = false;
    const bool testSlave = address == link.config.TestAdr;
    s.marks = ExchangeMarks{};
    if (testSlave)
      answerFromTestFile(link.config, s, link.out, userBreak);
    else
      link.line.exchange(userBreak);
    kind = checkAnswer(s.rxTelegram, userBreak, s.frameErrors);
    // About 20 ms of quiet after every try.
    link.line.waitTicks(kTicks10ms);
    link.line.waitTicks(kTicks10ms);
    logTry(link.config, s, link.clock);
    // The limit is tested after the try, so one try is made even with triesInForce at 0. An
    // acceptable kind that came with frame errors does not end the tries.
    const bool last =
        (isStopKind(request, kind) && s.frameErrors == 0) || attempt >= s.triesInForce;
    if (link.tries)
      link.tries->tried({request, address, attempt, kind, s.frameErrors, s.lineErrors,
                         s.answerTooLong, testSlave, last, s.marks});
    if (last)
      break;
  }
  // An answer that ends the tries need not toggle the bit: E5h ends a REQ_UD2 and CON_NAK ends a
  // SND_UD, yet both leave it, so the next such request to the address carries the same bit again.
  const bool clean = s.frameErrors == 0;
  switch (request) {
  case Request::SndUd:
    if (clean && (kind == AnswerKind::E5 || kind == AnswerKind::CON_ACK))
      toggleFcb(s.fcb.fcbSend, address);
    break;
  case Request::ReqUd2:
    if (clean && kind == AnswerKind::RSP_UD)
      toggleFcb(s.fcb.fcbRequest, address);
    break;
  case Request::ReqUd1:
    if (clean && (kind == AnswerKind::E5 || kind == AnswerKind::RSP_UD))
      toggleFcb(s.fcb.fcbRequest, address);
    break;
  case Request::SndNke:
    break;
  }
  return kind;
}

} // namespace

AnswerKind sendNke(Link &link, uint8_t address) { return transact(link, Request::SndNke, address); }

AnswerKind sendUserData(Link &link, uint8_t address, uint8_t dataLength, uint8_t cField,
                        uint8_t ciField) {
  return transact(link, Request::SndUd, address, cField, ciField, dataLength);
}

AnswerKind sendControlFrame(Link &link, uint8_t address, uint8_t ciField) {
  return sendUserData(link, address, 0, 0x53, ciField);
}

AnswerKind requestUd2(Link &link, uint8_t address) {
  return transact(link, Request::ReqUd2, address);
}

AnswerKind requestUd1(Link &link, uint8_t address) {
  return transact(link, Request::ReqUd1, address);
}

std::string answerText(const LinkState &state, AnswerKind kind) {
  std::string text(answerKindName(kind));
  if (kind == AnswerKind::TimeOut)
    text += " [" + std::to_string(state.triesInForce) + " trie(s)]";
  return text;
}

} // namespace mbus

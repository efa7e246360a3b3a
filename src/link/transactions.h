// Master transactions: every request the program puts on the bus goes
// through one of these five operations. Each builds its request, makes up to
// triesInForce tries (an exchange on the line, or the test slave's file for
// the test address), classifies and logs every try, stops on an acceptable
// answer and updates the frame count bits (EN 13757-2).
#pragma once

#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/config.h"
#include "common/telegram.h"
#include "common/text_output.h"
#include "link/link_state.h"

namespace mbus {

class LineTiming;
class TryObserver;

// The protocol core as the operations above it see it. One instance, made by
// main (or a test) from the objects it owns.
struct Link {
  Config &config;
  LinkState &state;
  LineTiming &line;
  Clock &clock;
  // Where the test slave reports a missing file: the output window.
  TextOutput &out;
  // Told of every try where set (a measurement of the line's health).
  TryObserver *tries = nullptr;
};

// The four kinds of transaction, and the answers that end a transaction's
// tries early (when they come without frame errors).
enum class Request { SndNke, SndUd, ReqUd2, ReqUd1 };
bool isStopKind(Request r, AnswerKind k);

// One try as the transaction saw it, after its answer was classified.
struct TryRecord {
  Request request = Request::ReqUd2;
  uint8_t address = 0;
  int attempt = 1; // counted from 1 within its transaction
  AnswerKind kind = AnswerKind::TimeOut;
  uint8_t frameErrors = 0;
  uint8_t lineErrors = 0;
  bool answerTooLong = false;
  bool testSlave = false; // answered from the test file, not on the line
  bool last = false;      // the transaction's last try
  ExchangeMarks marks;
};

class TryObserver {
public:
  virtual ~TryObserver() = default;
  virtual void tried(const TryRecord &record) = 0;
};

AnswerKind sendNke(Link &link, uint8_t address);
// SND_UD with the dataLength bytes the caller put at txTelegram positions 8
// onward; bit 5 of cField is replaced by the address's send FCB.
AnswerKind sendUserData(Link &link, uint8_t address, uint8_t dataLength, uint8_t cField,
                        uint8_t ciField);
// SND_UD with a CI-field only (C-field 53h).
AnswerKind sendControlFrame(Link &link, uint8_t address, uint8_t ciField);
AnswerKind requestUd2(Link &link, uint8_t address);
AnswerKind requestUd1(Link &link, uint8_t address);

// "TimeOut [3 trie(s)]" for a time-out, else the kind's display text.
std::string answerText(const LinkState &state, AnswerKind kind);

// Sets triesInForce for the lifetime of the guard and puts Tries back after,
// as callers do around broadcasts, baud-rate changes and searches.
class TriesInForce {
public:
  TriesInForce(Link &link, uint8_t tries) : link_(link) { link_.state.triesInForce = tries; }
  ~TriesInForce() { link_.state.triesInForce = link_.config.Tries; }
  TriesInForce(const TriesInForce &) = delete;
  TriesInForce &operator=(const TriesInForce &) = delete;

private:
  Link &link_;
};

} // namespace mbus

#include "link/line_timing.h"

#include <algorithm>
#include <string>

#include "link/frames.h"

namespace mbus {

namespace {

// 330 bit times rounded up to whole ms, and 11 bit times cut to whole us.
constexpr ReceiveTiming byRule(uint32_t baud) {
  return {baud, static_cast<uint16_t>((330000 + baud - 1) / baud),
          static_cast<uint32_t>(11000000 / baud)};
}

// The receiver's table for the rates the bus uses.
constexpr ReceiveTiming kReceiveTable[] = {
    {300, 1100, 36666}, {600, 550, 18333}, {1200, 275, 9166}, {2400, 138, 4583},
    {4800, 69, 2291},   {9600, 35, 1145},  {19200, 18, 572},  {38400, 9, 286},
};

constexpr bool tableFollowsRule() {
  for (const auto &row : kReceiveTable) {
    ReceiveTiming r = byRule(row.baud);
    if (r.answerMs != row.answerMs || r.charMicros != row.charMicros)
      return false;
  }
  return true;
}
static_assert(tableFollowsRule(), "receive table and bit-time rule disagree");

constexpr uint32_t kMinBaud = 300;
constexpr uint32_t kMaxBaud = 38400;

uint32_t usableBaud(uint32_t baud) { return std::clamp(baud, kMinBaud, kMaxBaud); }

// n bit times at baud in timer ticks, cut to whole ticks plus one.
constexpr uint16_t bitTimesInTicks(int64_t bits, uint32_t baud) {
  return static_cast<uint16_t>(kTicksPerSecond * bits / baud + 1);
}

// The character time-out is 15 bit times, the turnaround 3.
constexpr int64_t kCharTimeoutBits = 15;
constexpr int64_t kTurnaroundBits = 3;

// round(a / b) for positive numbers, halves up.
int64_t roundDiv(int64_t a, int64_t b) { return (2 * a + b) / (2 * b); }

} // namespace

ReceiveTiming receiveTiming(uint32_t baud) {
  baud = usableBaud(baud);
  for (const auto &row : kReceiveTable)
    if (row.baud == baud)
      return row;
  return byRule(baud);
}

LineTiming::LineTiming(Config &config, LinkState &state, SerialPort &port, Clock &clock,
                       KeySource &keys, TextOutput &out)
    : config_(config), state_(state), port_(port), clock_(clock), keys_(keys), out_(out) {
  // Connecting to a gateway may take seconds; Space breaks it off.
  port_.setBreakCheck([this] {
    readKeyIfWaiting();
    return spaceRead();
  });
  deriveBitTimeWaits(usableBaud(config_.Baudrate));
}

void LineTiming::deriveBitTimeWaits(uint32_t baud) {
  charTimeoutTicks_ = bitTimesInTicks(kCharTimeoutBits, baud);
  turnaroundTicks_ = bitTimesInTicks(kTurnaroundBits, baud);
}

void LineTiming::waitTicks(uint16_t ticks) {
  // The PC timer counted down through zero, so a wait of n lasted n + 1 ticks.
  clock_.sleepFor(ticksToMicros(static_cast<int64_t>(ticks) + 1));
}

void LineTiming::setBaudRate(uint32_t baud) {
  baud = usableBaud(baud);
  port_.setLine(baud, 'E', 8, 1);
  config_.Baudrate = static_cast<uint16_t>(baud);
  deriveBitTimeWaits(baud);
}

void LineTiming::switchMasterBaud(uint32_t baud) {
  if (baud == config_.Baudrate)
    return;
  setBaudRate(baud);
  // The slaves need a while before they listen at the new rate.
  for (int i = 0; i < 20; ++i)
    waitTicks(kTicks10ms);
}

uint32_t LineTiming::answerBudgetMs() const {
  uint32_t ms = receiveTiming(config_.Baudrate).answerMs;
  ms += config_.ModemDelay;
  // A USB adapter hands the first byte over up to its latency late.
  ms += static_cast<uint32_t>((port_.latencyMicros() + 999) / 1000);
  return std::min<uint32_t>(ms, 65535);
}

int64_t LineTiming::charWaitMicros() const {
  int64_t wait = ticksToMicros(static_cast<int64_t>(charTimeoutTicks_) + 1);
  int64_t latency = port_.latencyMicros();
  // A burst gap of a USB adapter inside one telegram must not end it.
  if (latency > 0)
    wait = std::max(wait, latency + 2000);
  return wait;
}

int64_t LineTiming::wireTelegramEndMicros() const {
  // 45 bit times of silence (three character waits of 15 bit times) and
  // the character that would end it.
  return 3 * ticksToMicros(static_cast<int64_t>(charTimeoutTicks_) + 1) +
         receiveTiming(config_.Baudrate).charMicros;
}

int64_t LineTiming::telegramEndMicros() const {
  int64_t gap = wireTelegramEndMicros();
  // A USB adapter or a gateway hands bytes over in bursts up to its latency
  // apart, and the next burst may come a little later still.
  const int64_t latency = port_.latencyMicros();
  if (latency > 0)
    gap += latency + 2000;
  return gap;
}

void LineTiming::readKeyIfWaiting() {
  if (keys_.keyPressed())
    lastKey_ = keys_.readKey();
}

bool LineTiming::spaceRead() const { return keyChar(lastKey_) == ' '; }

void LineTiming::reportLoss() {
  for (std::string note; !(note = port_.takeNotice()).empty();) {
    if (out_.column() > 1)
      out_.lineEnd();
    out_.write(note);
    out_.lineEnd();
    portEvent(PortEvent::Kind::notice, note);
  }
  std::string loss = port_.takeLossReport();
  if (loss.empty())
    return;
  if (out_.column() > 1)
    out_.lineEnd();
  out_.write("Serial line lost: " + loss);
  out_.lineEnd();
  portEvent(PortEvent::Kind::lost, loss);
  wasLost_ = true;
}

void LineTiming::portEvent(PortEvent::Kind kind, const std::string &text) {
  if (portEvents_.size() == kKeptPortEvents)
    portEvents_.pop_front();
  portEvents_.push_back({kind, text});
}

std::string LineTiming::portDownReason() const {
  if (port_.isOpen())
    return {};
  return port_.lastError().empty() ? port_.deviceName() + ": not open" : port_.lastError();
}

std::vector<PortEvent> LineTiming::takePortEvents() {
  std::vector<PortEvent> events(portEvents_.begin(), portEvents_.end());
  portEvents_.clear();
  return events;
}

bool LineTiming::ensurePortUsable() {
  port_.pollDevice(); // notices a device that went away since the last try
  if (!port_.isOpen()) {
    reportLoss();
    if (!port_.reopen()) {
      reportLoss();
      return false;
    }
  }
  if (wasLost_) {
    if (out_.column() > 1)
      out_.lineEnd();
    out_.write("Serial line back: " + port_.deviceName());
    out_.lineEnd();
    portEvent(PortEvent::Kind::back, port_.deviceName());
    wasLost_ = false;
  }
  return true;
}

void LineTiming::exchange(bool &userBreak) {
  userBreak = false;
  lastKey_ = 0;
  state_.rxTelegram.length = 0;
  state_.frameErrors = 0;
  state_.lineErrors = 0;
  state_.answerDelayMicros = -1;
  state_.answerTooLong = false;
  state_.bytesDiscarded = 0;
  state_.marks = ExchangeMarks{};
  // A device that went away is tried again on every try; while it stays
  // away the try is a time-out at once.
  if (!ensurePortUsable()) {
    userBreak = spaceRead();
    return;
  }

  const Telegram &tx = state_.txTelegram;
  port_.discardReceived(); // nothing from before the request is its answer
  const int64_t sendStart = clock_.nowMicros();
  for (int pos = 1; pos <= tx.length; ++pos)
    (void)port_.sendByte(tx.at(pos));
  port_.drain();
  // Many USB adapters report the request drained as soon as they hold it,
  // while it still takes its full time on the wire: the answer cannot start
  // before the later of the two. What arrives meanwhile is kept, except the
  // converter's echo: a program that woke late cannot tell when a byte came,
  // and a peer behind a pseudo-terminal or a gateway may answer before the
  // request's wire time is over.
  const int64_t drained = clock_.nowMicros();
  const int64_t requestEnd = std::max(drained, sendStart + wireMicros(tx.length));
  echo_.start(tx.bytes.data(), static_cast<size_t>(tx.length));
  state_.marks.requestEnd = drained;
  passed_.clear();
  passedAt_ = 0;
  state_.frameErrors = 0;
  state_.lineErrors = 0;

  receiveAnswer(userBreak, drained, requestEnd + ticksToMicros(turnaroundTicks_ + int64_t{1}));
  if (state_.answerTooLong) {
    // What has already come of the rest is dropped and counted too; what
    // follows, the next exchange discards.
    state_.bytesDiscarded += (passed_.size() - passedAt_) + port_.buffered();
    passed_.clear();
    passedAt_ = 0;
    port_.discardReceived();
    state_.frameErrors |= frameerr::WrongLength;
  }
  state_.marks.echoDropped = static_cast<uint32_t>(echo_.dropped());
  if ((state_.frameErrors & frameerr::UartFirstByte) != 0 && !port_.deviceLost())
    quietLine(userBreak);
  reportLoss();
}

int64_t LineTiming::longestTelegramMicros() const {
  // 261 bytes on the wire, the silence that ends them, and the line's
  // allowances: its latency and one more end of telegram for a program
  // woken late.
  return wireMicros(Telegram::kCapacity) + 2 * telegramEndMicros() + port_.latencyMicros();
}

int64_t LineTiming::wireMicros(int64_t bytes) const {
  return bytes * receiveTiming(config_.Baudrate).charMicros;
}

bool LineTiming::takeByte(uint8_t &byte, uint8_t &errors) {
  while (passedAt_ >= passed_.size()) {
    passed_.clear();
    passedAt_ = 0;
    ReceivedByte b;
    if (!port_.fetchByte(b.value, b.errors)) {
      errors = 0;
      return false;
    }
    echo_.feed(b, passed_);
  }
  byte = passed_[passedAt_].value;
  errors = passed_[passedAt_].errors;
  ++passedAt_;
  ExchangeMarks &m = state_.marks;
  const int64_t now = clock_.nowMicros();
  if (m.firstByte < 0)
    m.firstByte = now;
  else
    m.largestGapMicros = std::max(m.largestGapMicros, now - m.lastByte);
  m.lastByte = now;
  return true;
}

void LineTiming::receiveAnswer(bool &userBreak, int64_t drained, int64_t answerStart) {
  Telegram &rx = state_.rxTelegram;
  const ReceiveTiming timing = receiveTiming(config_.Baudrate);
  const int64_t endGap = telegramEndMicros();
  // A complete frame needs only the wire's own silence: the allowances of an
  // adapter or a network are for bytes that may still come, and none of a
  // complete frame can. A byte that does come within it is still taken, as
  // on a wire. With MultiTelegram a further telegram may follow, so the
  // full rule holds.
  const int64_t completeGap = config_.MultiTelegram ? endGap : wireTelegramEndMicros();
  uint32_t budget = answerBudgetMs();
  uint32_t charged = 0;
  int64_t start = answerStart;
  // No answer goes on for longer than the longest one can take: one
  // telegram of 261 bytes from its first byte, or with MultiTelegram the
  // answer time and a last such telegram. What would come later makes the
  // answer too long, so that a peer that never stops sending cannot hold
  // the program.
  const int64_t longest = longestTelegramMicros();
  const int64_t allTelegramsEnd =
      answerStart + ticksToMicros(budget * int64_t{kTicks1ms + 1}) + longest;

  for (;;) {
    // Wait for the first byte of a telegram. The budget counts poll steps
    // of 1 ms (1193 timer ticks) from the start of the wait; a byte taken
    // during step j is charged j steps. Every wait ends with one more look
    // at the device, so that a byte that is there when the program wakes
    // late is taken rather than called a time-out.
    uint8_t byte = 0;
    bool got = false;
    const uint32_t budgetAtStart = budget;
    const int64_t end = start + ticksToMicros(budgetAtStart * int64_t{kTicks1ms + 1});
    for (;;) {
      const bool lastLook = clock_.nowMicros() >= end;
      got = takeByte(byte, state_.lineErrors);
      if (got || lastLook || spaceRead() || port_.deviceLost())
        break;
      port_.waitForByte(clock_, std::min(end, clock_.nowMicros() + kKeyLookMicros));
      readKeyIfWaiting();
    }
    const int64_t takenAt = clock_.nowMicros();
    const int64_t elapsedTicks = std::max<int64_t>(0, takenAt - start) * kTicksPerSecond / 1000000;
    const int64_t steps = (elapsedTicks + kTicks1ms) / (kTicks1ms + 1);
    budget = steps >= budgetAtStart ? 0 : budgetAtStart - static_cast<uint32_t>(steps);
    if (got && state_.answerDelayMicros < 0)
      state_.answerDelayMicros = takenAt - drained;
    if (state_.lineErrors != 0)
      state_.frameErrors |= frameerr::UartFirstByte;
    if (spaceRead()) {
      userBreak = true;
      return;
    }
    if (!got)
      return; // budget used up, or the device is gone
    rx.append(byte);

    // The rest of the telegram: it ends when the line has been quiet for
    // 45 bit times after a character (and the line's latency on top), i.e.
    // when no further character is complete by then.
    const int64_t limit =
        config_.MultiTelegram ? std::min(allTelegramsEnd, takenAt + longest) : takenAt + longest;
    int64_t lastTaken = takenAt;
    bool complete = isCompleteFrame(rx);
    for (;;) {
      const int64_t deadline = lastTaken + (complete ? completeGap : endGap);
      const int64_t now = clock_.nowMicros();
      const bool lastLook = now >= deadline;
      if (now >= limit && !lastLook) {
        // Still going when the longest answer would have ended.
        state_.answerTooLong = true;
        break;
      }
      uint8_t errors = 0;
      got = takeByte(byte, errors);
      if (spaceRead()) {
        userBreak = true;
        break;
      }
      if (got) {
        if (!rx.append(byte)) {
          // Beyond 261 bytes nothing is kept, and no answer is that long.
          state_.answerTooLong = true;
          state_.bytesDiscarded = 1;
          break;
        }
        if (errors != 0)
          state_.lineErrors = errors;
        lastTaken = clock_.nowMicros();
        complete = isCompleteFrame(rx);
        continue;
      }
      if (lastLook || port_.deviceLost())
        break;
      port_.waitForByte(clock_, std::min({deadline, limit, clock_.nowMicros() + kKeyLookMicros}));
      readKeyIfWaiting();
    }

    // Charge the telegram's transmission time to the budget.
    uint32_t t = static_cast<uint32_t>(
        roundDiv(static_cast<int64_t>(rx.length - charged) * timing.charMicros, 1000));
    budget = t > budget ? 0 : budget - t;
    charged = rx.length;
    if (userBreak || state_.answerTooLong)
      return;
    if (budget == 0 || !config_.MultiTelegram || port_.deviceLost())
      return;
    start = clock_.nowMicros();
  }
}

void LineTiming::quietLine(bool &userBreak) {
  // The first byte was garbled: let the rest of it and anything following
  // pass, then wait until the line stays quiet for 45 bit times; at most for
  // as long as the longest telegram takes, since a jabbering line is never
  // quiet and the next exchange discards what it left.
  clock_.sleepFor(ticksToMicros(10 * (static_cast<int64_t>(kTicks5ms) + 1)));
  const int64_t giveUp = clock_.nowMicros() + longestTelegramMicros();
  for (;;) {
    port_.drainAndFlush();
    clock_.sleepFor(3 * charWaitMicros());
    // A line that never goes quiet (a jabbering slave) would hold the
    // program here for ever; Space ends it like any wait for an answer.
    readKeyIfWaiting();
    if (spaceRead()) {
      userBreak = true;
      return;
    }
    uint8_t byte = 0, errors = 0;
    if (!port_.fetchByte(byte, errors) || port_.deviceLost() || clock_.nowMicros() >= giveUp)
      return;
  }
}

void LineTiming::resynchronise() {
  const uint32_t baud = usableBaud(config_.Baudrate);
  (void)port_.openPort(config_.COMNr, baud, 'N', 8, 1);
  // 55h with start and stop bit is a square wave: about 2.2 s of it at any
  // rate brings every slave's UART back to a character boundary.
  const int64_t count = roundDiv(static_cast<int64_t>(baud) * 22, 100) + 2;
  const int64_t burstStart = clock_.nowMicros();
  for (int64_t i = 0; i < count; ++i)
    (void)port_.sendByte(0x55);
  // The burst must have left the line before the waits start, also where the
  // drain returns early: 10 bit times a byte without parity.
  port_.drain();
  if (port_.isOpen())
    clock_.sleepUntil(burstStart + count * 10000000 / baud);
  port_.discardReceived();
  clock_.sleepFor(ticksToMicros((roundDiv(200000, baud) + 1) * kTicks100us));
  (void)port_.openPort(config_.COMNr, baud, 'E', 8, 1);
  clock_.sleepFor(ticksToMicros((roundDiv(400000, baud) + 1) * kTicks100us));
}

} // namespace mbus

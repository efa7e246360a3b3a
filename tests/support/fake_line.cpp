/*
 * Simulates a serial line on the virtual clock with two queues: sent bytes whose stop bit is still
 * to end, and incoming bytes ordered by arrival time. send() only books a byte. When the clock
 * advances, its listener runs deliverUpTo(), which passes finished bytes to the frame tracker, the
 * echo and the peer, and these schedule incoming bytes through slaveByte(). receive() takes what
 * is due, while drain() and waitReadable() move the clock and so trigger deliveries. The line must
 * be open for sending, configuring and receiving.
 */
#include "support/fake_line.h"

#include <algorithm>
#include <limits>

namespace mbus::testing {

namespace {

// The leading 1 is the start bit: 8 data bits with parity and one stop bit make 1 + 8 + 1 + 1 =
// 11.
int bitsPerChar(const LineSettings &s) {
  return 1 + s.dataBits + (s.parity == Parity::None ? 0 : 1) + s.stopBits;
}

// Forwards the device seam to a FakeLine that the test keeps.
class FakeLineDevice : public WaitableSerialDevice {
public:
  explicit FakeLineDevice(FakeLine &line) : line_(line) {}
  ~FakeLineDevice() override {
    // Only the device whose own open succeeded closes the line; one that was refused because the
    // line was in use must not close it for the holder.
    if (opened_ && line_.isOpen())
      line_.close();
  }
  bool open(std::string *reason) override { return opened_ = line_.open(reason); }
  void close() override {
    opened_ = false;
    line_.close();
  }
  // Both flags are needed: unplug() closes the line without telling this device, so opened_ alone
  // would still say open.
  bool isOpen() const override { return opened_ && line_.isOpen(); }
  bool configure(const LineSettings &s, std::string *reason) override {
    return line_.configure(s, reason);
  }
  void setModemLines(bool dtr, bool rts) override { line_.setModemLines(dtr, rts); }
  bool send(uint8_t byte) override { return line_.send(byte); }
  void drain() override { line_.drain(); }
  size_t receive(ReceivedByte *out, size_t max) override { return line_.receive(out, max); }
  std::string name() const override { return line_.name(); }
  bool waitReadable(Clock &, int64_t deadlineMicros) override {
    return line_.waitReadable(deadlineMicros);
  }
  int64_t latencyMicros() const override { return line_.latencyMicros(); }
  std::string failure() const override { return line_.failure(); }

private:
  FakeLine &line_;
  bool opened_ = false;
};

} // namespace

Reply &Reply::pause(int64_t micros) {
  // Pauses add up until the next byte takes them: pause(1000), pause(500), byte(v) gives one piece
  // with 1500. A pause with no byte after it never reaches pieces().
  pendingPause_ += micros;
  return *this;
}

Reply &Reply::byte(uint8_t value, uint8_t errors) {
  pieces_.push_back({pendingPause_, value, errors});
  pendingPause_ = 0;
  return *this;
}

Reply &Reply::bytes(std::initializer_list<uint8_t> values) {
  for (auto v : values)
    byte(v);
  return *this;
}

Reply &Reply::bytes(const std::vector<uint8_t> &values) {
  for (auto v : values)
    byte(v);
  return *this;
}

FakeLine::FakeLine(VirtualClock &clock, std::string name)
    : clock_(clock), name_(std::move(name)), self_(std::make_shared<FakeLine *>(this)) {
  // The clock may keep its listener longer than this line lives. The weak pointer stops locking
  // once the destructor drops self_, so a later advance does nothing instead of touching a
  // destroyed line.
  std::weak_ptr<FakeLine *> weak = self_;
  clock_.onAdvance([weak](int64_t now) {
    if (auto self = weak.lock())
      (*self)->deliverUpTo(now);
  });
}

FakeLine::~FakeLine() { self_.reset(); }

std::unique_ptr<SerialDevice> FakeLine::device() { return std::make_unique<FakeLineDevice>(*this); }

SerialPort::DeviceFactory FakeLine::factory() {
  // The factory and its devices refer to this line without owning it, so the line must outlive
  // them.
  return [this](int portNr) {
    lastPortAsked_ = portNr;
    return device();
  };
}

int64_t FakeLine::charMicros() const {
  // Adding half the rate rounds to the nearest microsecond: 10 bits at 9600 baud give 10004800 /
  // 9600 = 1042, where plain division would give 1041. The rate must not be zero.
  return (bitsPerChar(settings_) * 1000000LL + settings_.baud / 2) / settings_.baud;
}

bool FakeLine::open(std::string *reason) {
  if (!plugged_) {
    if (reason)
      *reason = name_ + ": No such file or directory";
    return false;
  }
  if (open_) {
    if (reason)
      *reason = name_ + ": in use by another program";
    return false;
  }
  open_ = true;
  // The failure text of an unplug stays readable until an open succeeds; refused attempts leave it
  // alone.
  failure_.clear();
  ++opens_;
  if (peer_)
    peer_->deviceOpened(true);
  return true;
}

void FakeLine::close() {
  // Closing twice, or after an unplug, counts no second close and does not notify the peer again.
  if (!open_)
    return;
  open_ = false;
  ++closes_;
  dtr_ = rts_ = false;
  if (peer_)
    peer_->deviceOpened(false);
}

bool FakeLine::configure(const LineSettings &s, std::string *reason) {
  if (!open_)
    return false;
  if (!refuseSettings_.empty()) {
    if (reason)
      *reason = name_ + ": " + refuseSettings_;
    return false;
  }
  settings_ = s;
  settingsHistory_.push_back(s);
  return true;
}

void FakeLine::setModemLines(bool dtr, bool rts) {
  if (!open_)
    return;
  dtr_ = dtr;
  rts_ = rts;
}

bool FakeLine::send(uint8_t byte) {
  if (!open_)
    return false;
  // A byte starts now or when the previous one ends, whichever is later. Two sends at time 0 with
  // 1042 us characters end at 1042 and 2084, and the clock itself does not move.
  int64_t start = std::max(clock_.nowMicros(), busyUntil_);
  busyUntil_ = start + charMicros();
  // The settings and modem lines are copied at the time of sending, so a later configure() does
  // not change what the peer is told about this byte.
  Sent s{busyUntil_, byte, settings_, dtr_, rts_};
  sent_.push_back(s);
  undelivered_.push_back(s);
  return true;
}

void FakeLine::drain() {
  if (!open_)
    return;
  int64_t until = busyUntil_;
  if (earlyDrain_ && !undelivered_.empty())
    until = undelivered_.front().endMicros;
  // Advancing the clock runs deliverUpTo(), so the peer has seen the drained bytes by the time
  // drain() returns.
  if (until > clock_.nowMicros())
    clock_.advanceTo(until);
}

void FakeLine::deliverUpTo(int64_t now) {
  if (unplugAt_ >= 0 && now >= unplugAt_) {
    // Disarmed before the unplug so that it happens once and a later plugIn() is not undone by the
    // next advance.
    unplugAt_ = -1;
    unplug(unplugReason_);
  }
  while (!undelivered_.empty() && undelivered_.front().endMicros <= now) {
    // Copied and removed before the handlers run, so they find a queue without this byte. Answers
    // are timed from its own end, not from now, so one large clock step gives the same times as
    // many small ones.
    Sent s = undelivered_.front();
    undelivered_.pop_front();
    frameByte(s.endMicros, s.value);
    if (echoDelay_ >= 0)
      slaveByte(s.endMicros + echoDelay_, s.value);
    if (peer_)
      peer_->masterByte(s.endMicros, s.value, s.settings, *this);
  }
}

void FakeLine::frameByte(int64_t endMicros, uint8_t value) {
  // Tracks request frames for the scripted answers: a short frame is 5
  // bytes, a long one its L-field + 6; other bytes (the 55h burst) are none.
  if (frame_.empty() && value != 0x10 && value != 0x68)
    return;
  frame_.push_back(value);
  // The need is 0 until the length byte is in: 68h followed by 3 needs 3 + 6 = 9 bytes. Only the
  // count decides; checksum and stop byte are not examined.
  size_t need = frame_[0] == 0x10 ? 5 : frame_.size() >= 2 ? frame_[1] + 6u : 0;
  if (need == 0 || frame_.size() < need)
    return;
  // Cleared even when no answer is queued, so an unanswered frame is consumed and the next start
  // byte begins a new one.
  frame_.clear();
  if (answers_.empty())
    return;
  Reply reply = answers_.front();
  answers_.pop_front();
  // Times accumulate over the pieces: after a frame ending at T, a 5000 us pause and a 1042 us
  // character complete the first byte at T + 6042.
  int64_t t = endMicros;
  for (const auto &p : reply.pieces()) {
    t += p.pauseMicros + charMicros();
    slaveByte(t, p.value, p.errors);
  }
}

void FakeLine::answerNextFrame(const Reply &reply) { answers_.push_back(reply); }

void FakeLine::slaveByte(int64_t tMicros, uint8_t value, uint8_t errors) {
  Incoming in{tMicros, value, errors};
  // upper_bound puts a byte behind those with the same time, so equal times keep their scheduling
  // order. receive() and waitReadable() look only at the front and rely on this sorting.
  auto pos = std::upper_bound(incoming_.begin(), incoming_.end(), in,
                              [](const Incoming &a, const Incoming &b) { return a.t < b.t; });
  incoming_.insert(pos, in);
}

int64_t FakeLine::slaveBytes(int64_t startMicros, const std::vector<uint8_t> &values) {
  int64_t t = startMicros;
  for (auto v : values) {
    t += charMicros();
    slaveByte(t, v);
  }
  return t;
}

size_t FakeLine::receive(ReceivedByte *out, size_t max) {
  if (!open_)
    return 0;
  size_t n = 0;
  int64_t now = clock_.nowMicros();
  while (n < max && !incoming_.empty() && incoming_.front().t <= now) {
    out[n++] = {incoming_.front().value, incoming_.front().errors};
    incoming_.pop_front();
  }
  return n;
}

int64_t FakeLine::nextEventAfter(int64_t now) const {
  // With nothing scheduled the result is the largest time, which the caller cuts down to its
  // deadline.
  int64_t next = std::numeric_limits<int64_t>::max();
  if (!incoming_.empty())
    next = std::min(next, incoming_.front().t);
  if (!undelivered_.empty())
    next = std::min(next, undelivered_.front().endMicros);
  if (unplugAt_ >= 0)
    next = std::min(next, unplugAt_);
  return std::max(next, now);
}

bool FakeLine::waitReadable(int64_t deadlineMicros) {
  // Step the clock from event to event: a master byte ending may make the
  // peer schedule an answer that is due before the deadline.
  for (;;) {
    if (!open_)
      return !plugged_; // an unplugged line wakes the reader, as a hang-up does
    int64_t now = clock_.nowMicros();
    // Tested before the deadline, so a byte due exactly at the deadline counts as readable.
    if (!incoming_.empty() && incoming_.front().t <= now)
      return wakeLate(true);
    if (now >= deadlineMicros)
      return wakeLate(false);
    // Asking from now + 1 moves the clock by at least one microsecond, so an overdue event cannot
    // make this loop spin in place.
    clock_.advanceTo(std::min(deadlineMicros, nextEventAfter(now + 1)));
  }
}

bool FakeLine::wakeLate(bool readable) {
  if (wakeLate_ > 0)
    clock_.advanceTo(clock_.nowMicros() + wakeLate_);
  // Checked again after the late wake-up: a byte that arrived during the delay turns a timeout
  // into readable input.
  return readable || (!incoming_.empty() && incoming_.front().t <= clock_.nowMicros());
}

std::vector<uint8_t> FakeLine::sentValues() const {
  std::vector<uint8_t> v;
  for (const auto &s : sent_)
    v.push_back(s.value);
  return v;
}

void FakeLine::unplug(const std::string &reason) {
  // On a closed line this only blocks later opens and drops incoming bytes; no failure is recorded
  // and the peer is not told.
  plugged_ = false;
  if (open_) {
    open_ = false;
    failure_ = name_ + ": " + reason;
    dtr_ = rts_ = false;
    if (peer_)
      peer_->deviceOpened(false);
  }
  incoming_.clear();
}

void FakeLine::unplugAt(int64_t tMicros, const std::string &reason) {
  unplugAt_ = tMicros;
  unplugReason_ = reason;
}

// The line stays closed after this; the master has to call open() again.
void FakeLine::plugIn() { plugged_ = true; }

} // namespace mbus::testing

// The serial line of a gateway on the network: a TCP connection to a
// transparent gateway (tcp://HOST:PORT, its line fixed on the gateway) or to
// one that speaks Telnet with the COM-PORT-OPTION of RFC 2217
// (rfc2217://HOST:PORT), which sets the remote port's rate, format and
// modem lines as termios does for a local one.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "link/serial_waitable.h"
#include "link/telnet_codec.h"

struct addrinfo;

namespace mbus {

// The parts of a port value that names a network gateway.
struct NetAddress {
  bool rfc2217 = false;
  std::string host;
  std::string port;
};
// Parses "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (HOST may be an IPv6
// address in brackets); false for anything else, with the reason in *why
// when the value starts like a network port but is malformed.
bool parseNetAddress(const std::string &value, NetAddress &address, std::string *why = nullptr);
// Whether a port value names a network gateway at all (by its prefix).
bool isNetPortValue(const std::string &value);

// What outlives one connection of a port: the notices already given and the
// rate the line had, so that each notice is given once per run.
struct NetPortMemory {
  std::set<std::string> told;
  uint32_t lastBaud = 0;
  bool rateNoticeDue = false;
};

class NetSerialDevice : public WaitableSerialDevice {
public:
  // How long a connection may take to come up, and how long the console
  // waits for the gateway's answer to a COM-PORT-OPTION request.
  static constexpr int kConnectMillis = 3000;
  static constexpr int kNegotiateMillis = 1000;
  static constexpr int kAckMillis = 500;
  static constexpr int kControlAckMillis = 150;
  // The latency assumed for a gateway on the network.
  static constexpr int64_t kLatencyMicros = 50000;
  // Bytes read from the socket in one go, and line data held at the most.
  static constexpr size_t kReadChunk = 1024;
  static constexpr size_t kHeldBytes = 4096;

  NetSerialDevice(std::string value, std::shared_ptr<NetPortMemory> memory);
  ~NetSerialDevice() override;
  NetSerialDevice(const NetSerialDevice &) = delete;
  NetSerialDevice &operator=(const NetSerialDevice &) = delete;

  bool open(std::string *reason) override;
  void close() override;
  bool isOpen() const override { return fd_ >= 0; }
  bool configure(const LineSettings &settings, std::string *reason) override;
  void setModemLines(bool dtr, bool rts) override;
  bool send(uint8_t byte) override { return sendMany(&byte, 1); }
  bool sendMany(const uint8_t *data, size_t n) override;
  void drain() override;
  size_t receive(ReceivedByte *out, size_t max) override;
  std::string name() const override { return value_; }

  bool waitReadable(Clock &clock, int64_t deadlineMicros) override;
  int64_t latencyMicros() const override { return kLatencyMicros; }
  std::string failure() const override { return failure_; }
  std::string takeNotice() override;
  void setBreakCheck(std::function<bool()> breakRequested) override {
    breakRequested_ = std::move(breakRequested);
  }

  // Whether the connection speaks RFC 2217 (after open).
  bool comPortActive() const { return comPort_; }

private:
  bool connectTo(std::string *reason);
  // Resolves the host by the deadline; false with the reason when it cannot.
  bool lookUp(int64_t deadline, ::addrinfo *&found, std::string &why);
  void negotiate();
  // Reads one piece of at most maxBytes (and kReadChunk) from the socket,
  // waiting up to waitMicros for it; false when the connection failed.
  bool readSocket(int64_t waitMicros, size_t maxBytes = kReadChunk);
  // Waits until the gateway has answered every command in awaited_, at most
  // waitMillis; true when all were answered.
  bool awaitAcks(int waitMillis);
  bool writeAll(const std::vector<uint8_t> &bytes);
  void fail(const std::string &why);
  void notice(const std::string &text);

  std::string value_;
  NetAddress address_;
  bool valid_ = false;
  std::string invalidWhy_;
  std::shared_ptr<NetPortMemory> memory_;
  int fd_ = -1;
  bool telnet_ = false;  // the stream is Telnet (IAC doubled)
  bool comPort_ = false; // and the gateway took COM-PORT-OPTION
  bool controlsAcked_ = true;
  std::string failure_;
  std::deque<std::string> notices_;
  telnet::Decoder decoder_;
  telnet::Negotiator negotiator_;
  std::deque<uint8_t> rx_;
  std::vector<uint8_t> awaited_; // server commands still to come
  std::function<bool()> breakRequested_;
};

} // namespace mbus

#include "link/tcp_device.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace mbus {

namespace {

constexpr const char *kTcpPrefix = "tcp://";
constexpr const char *kRfc2217Prefix = "rfc2217://";

bool startsWith(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

int64_t monotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

timespec toTimespec(int64_t micros) {
  timespec ts{};
  if (micros < 0)
    micros = 0;
  ts.tv_sec = static_cast<time_t>(micros / 1000000);
  ts.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  return ts;
}

// Polls one descriptor for events until the monotonic deadline; the revents,
// 0 on time-out.
short pollUntil(int fd, short events, int64_t deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    timespec ts = toTimespec(deadline - monotonicMicros());
    int r = ppoll(&p, 1, &ts, nullptr);
    if (r < 0 && errno == EINTR)
      continue;
    return r > 0 ? p.revents : 0;
  }
}

} // namespace

bool isNetPortValue(const std::string &value) {
  return startsWith(value, kTcpPrefix) || startsWith(value, kRfc2217Prefix);
}

bool parseNetAddress(const std::string &value, NetAddress &address, std::string *why) {
  auto bad = [&](const std::string &text) {
    if (why)
      *why = value + ": " + text;
    return false;
  };
  std::string rest;
  if (startsWith(value, kTcpPrefix)) {
    address.rfc2217 = false;
    rest = value.substr(std::strlen(kTcpPrefix));
  } else if (startsWith(value, kRfc2217Prefix)) {
    address.rfc2217 = true;
    rest = value.substr(std::strlen(kRfc2217Prefix));
  } else {
    return bad("not a network port (tcp://HOST:PORT or rfc2217://HOST:PORT)");
  }
  size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return bad("HOST:PORT expected");
    address.host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos || rest.find(':') != colon)
      return bad("HOST:PORT expected");
    address.host = rest.substr(0, colon);
  }
  address.port = rest.substr(colon + 1);
  if (address.host.empty())
    return bad("no host");
  if (address.port.empty() || address.port.size() > 5 ||
      !std::all_of(address.port.begin(), address.port.end(),
                   [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(address.port) == 0 || std::stoul(address.port) > 65535)
    return bad("port number 1 to 65535 expected");
  return true;
}

NetSerialDevice::NetSerialDevice(std::string value, std::shared_ptr<NetPortMemory> memory)
    : value_(std::move(value)), memory_(std::move(memory)) {
  valid_ = parseNetAddress(value_, address_, &invalidWhy_);
  if (!memory_)
    memory_ = std::make_shared<NetPortMemory>();
}

NetSerialDevice::~NetSerialDevice() { close(); }

namespace {

// A name lookup that may outlive its caller: the resolver thread and the
// waiting caller share it, and whoever is last frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int result = 0;
  int error = 0;
  addrinfo *found = nullptr;
  ~Lookup() {
    if (found)
      freeaddrinfo(found);
  }
};

} // namespace

bool NetSerialDevice::lookUp(int64_t deadline, addrinfo *&found, std::string &why) {
  // A host name may need a DNS server that does not answer; the lookup runs
  // in a thread of its own so that the wait stays bounded and Space ends it.
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host = address_.host, port = address_.port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *result = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
    const int err = errno;
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->result = rc;
    lookup->error = err;
    lookup->found = result;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(lookup->mutex);
  while (!lookup->finished) {
    if (monotonicMicros() >= deadline) {
      why = "unknown host " + address_.host + " (no answer within " +
            std::to_string(kConnectMillis / 1000) + " s)";
      return false;
    }
    lookup->done.wait_for(lock, std::chrono::milliseconds(50));
    if (!lookup->finished && breakRequested_) {
      lock.unlock();
      const bool broken = breakRequested_();
      lock.lock();
      if (broken && !lookup->finished) {
        why = "connection attempt broken off";
        return false;
      }
    }
  }
  if (lookup->result != 0) {
    why = "unknown host " + address_.host + " (" +
          (lookup->result == EAI_SYSTEM ? std::strerror(lookup->error)
                                        : gai_strerror(lookup->result)) +
          ")";
    return false;
  }
  found = lookup->found;
  lookup->found = nullptr; // the caller frees it
  return true;
}

bool NetSerialDevice::connectTo(std::string *reason) {
  auto refuse = [&](const std::string &why) {
    if (reason)
      *reason = value_ + ": " + why;
    return false;
  };
  // One deadline for the name lookup and all addresses of the host, so that
  // a connection attempt never takes longer than kConnectMillis.
  const int64_t deadline = monotonicMicros() + int64_t{kConnectMillis} * 1000;
  addrinfo *found = nullptr;
  std::string lookupWhy;
  if (!lookUp(deadline, found, lookupWhy))
    return refuse(lookupWhy);
  std::string lastWhy = "no address";
  for (addrinfo *a = found; a && fd_ < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastWhy = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        // In slices, so that the user can break the attempt off (Space).
        short ev = 0;
        bool broken = false;
        while (ev == 0 && monotonicMicros() < deadline && !broken) {
          ev = pollUntil(fd, POLLOUT, std::min(deadline, monotonicMicros() + 50000));
          broken = ev == 0 && breakRequested_ && breakRequested_();
        }
        socklen_t len = sizeof err;
        if (broken)
          err = ECANCELED;
        else if (ev == 0)
          err = ETIMEDOUT;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
          err = errno;
      }
    }
    if (err != 0) {
      lastWhy = err == ETIMEDOUT
                    ? "no connection within " + std::to_string(kConnectMillis / 1000) + " s"
                : err == ECANCELED ? std::string("connection attempt broken off")
                                   : std::string(std::strerror(err));
      ::close(fd);
      if (monotonicMicros() >= deadline || err == ECANCELED)
        break;
      continue;
    }
    fd_ = fd;
  }
  freeaddrinfo(found);
  if (fd_ < 0)
    return refuse(lastWhy);
  // A request leaves in one segment, not held back for the answer's ACK.
  int one = 1;
  (void)setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

bool NetSerialDevice::open(std::string *reason) {
  close();
  failure_.clear();
  if (!valid_) {
    if (reason)
      *reason = invalidWhy_;
    return false;
  }
  if (!connectTo(reason))
    return false;
  decoder_.reset();
  negotiator_ = telnet::Negotiator();
  rx_.clear();
  awaited_.clear();
  telnet_ = comPort_ = false;
  controlsAcked_ = true;
  if (address_.rfc2217)
    negotiate();
  if (fd_ < 0) {
    if (reason)
      *reason = failure_;
    failure_.clear();
    return false;
  }
  return true;
}

void NetSerialDevice::negotiate() {
  std::vector<uint8_t> out;
  negotiator_.start(out);
  if (!writeAll(out))
    return;
  telnet_ = true;
  const int64_t deadline = monotonicMicros() + int64_t{kNegotiateMillis} * 1000;
  while (negotiator_.comPort() == telnet::Negotiator::ComPort::Unknown &&
         monotonicMicros() < deadline) {
    if (!readSocket(deadline - monotonicMicros()))
      return;
    // Line data before any Telnet command: the gateway passes bytes through.
    if (!negotiator_.peerSpeaksTelnet() && !rx_.empty())
      break;
  }
  using CP = telnet::Negotiator::ComPort;
  if (negotiator_.comPort() == CP::Accepted) {
    comPort_ = true;
    return;
  }
  if (negotiator_.peerSpeaksTelnet()) {
    notice(value_ + ": the gateway refuses the COM-PORT-OPTION (RFC 2217); going on with Telnet "
                    "at the line settings fixed on the gateway");
    return;
  }
  // No Telnet at all: a transparent gateway, and what we sent went onto the
  // line (the slaves ignore it as noise).
  telnet_ = false;
  notice(value_ + ": the gateway does not speak RFC 2217; going on as tcp://" +
         value_.substr(std::strlen(kRfc2217Prefix)) + " at the line settings fixed on the gateway");
}

void NetSerialDevice::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  failure_.clear();
  rx_.clear();
}

void NetSerialDevice::fail(const std::string &why) {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  failure_ = value_ + ": " + why;
}

void NetSerialDevice::notice(const std::string &text) {
  // Each text waits once, however often a peer gives cause for it.
  if (!memory_->told.count(text) &&
      std::find(notices_.begin(), notices_.end(), text) == notices_.end())
    notices_.push_back(text);
}

std::string NetSerialDevice::takeNotice() {
  while (!notices_.empty()) {
    std::string text = notices_.front();
    notices_.pop_front();
    if (memory_->told.insert(text).second)
      return text;
  }
  return {};
}

bool NetSerialDevice::writeAll(const std::vector<uint8_t> &bytes) {
  size_t done = 0;
  const int64_t deadline = monotonicMicros() + int64_t{kConnectMillis} * 1000;
  while (fd_ >= 0 && done < bytes.size()) {
    ssize_t w = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    int err = w < 0 ? errno : EAGAIN;
    if (err == EINTR)
      continue;
    if (err != EAGAIN) {
      fail(std::strerror(err));
      return false;
    }
    if (pollUntil(fd_, POLLOUT, deadline) == 0) {
      fail("the gateway takes no data");
      return false;
    }
  }
  return fd_ >= 0;
}

bool NetSerialDevice::readSocket(int64_t waitMicros, size_t maxBytes) {
  if (fd_ < 0)
    return false;
  if (waitMicros > 0 && pollUntil(fd_, POLLIN, monotonicMicros() + waitMicros) == 0)
    return true;
  // One read, so that a gateway that never stops sending hands control back
  // (and the keys are looked at) after each piece.
  uint8_t raw[kReadChunk];
  ssize_t n;
  do
    n = ::recv(fd_, raw, std::clamp<size_t>(maxBytes, 1, sizeof raw), MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return true;
  if (n < 0) {
    fail(std::strerror(errno));
    return false;
  }
  if (n == 0) {
    fail("connection closed by the gateway");
    return false;
  }
  // Line data that finds kHeldBytes waiting is dropped, as a UART's ring
  // drops it: the serial port takes what it can use and no more.
  auto hold = [this](const uint8_t *data, size_t count) {
    const size_t room = rx_.size() < kHeldBytes ? kHeldBytes - rx_.size() : 0;
    rx_.insert(rx_.end(), data, data + std::min(count, room));
  };
  if (!telnet_) {
    hold(raw, static_cast<size_t>(n));
    return true;
  }
  std::vector<uint8_t> data;
  std::vector<telnet::Event> events;
  decoder_.feed(raw, static_cast<size_t>(n), data, events);
  hold(data.data(), data.size());
  std::vector<uint8_t> reply;
  for (const auto &e : events) {
    if (e.kind == telnet::Event::Kind::Negotiation) {
      negotiator_.handle(e.verb, e.option, reply);
    } else if (e.kind == telnet::Event::Kind::Overlong) {
      notice(value_ + ": the gateway sent a Telnet subnegotiation longer than " +
             std::to_string(telnet::kMaxSubnegotiation) + " bytes; it was dropped");
    } else {
      auto it = std::find(awaited_.begin(), awaited_.end(), e.command);
      if (it != awaited_.end())
        awaited_.erase(it);
    }
  }
  return reply.empty() || writeAll(reply);
}

bool NetSerialDevice::awaitAcks(int waitMillis) {
  const int64_t deadline = monotonicMicros() + int64_t{waitMillis} * 1000;
  while (fd_ >= 0 && !awaited_.empty()) {
    int64_t left = deadline - monotonicMicros();
    if (left <= 0)
      break;
    if (!readSocket(left))
      return false;
  }
  bool all = awaited_.empty();
  awaited_.clear();
  return all;
}

bool NetSerialDevice::configure(const LineSettings &s, std::string *reason) {
  if (fd_ < 0) {
    if (reason)
      *reason = value_ + ": not open";
    return false;
  }
  NetPortMemory &m = *memory_;
  if (comPort_) {
    std::vector<uint8_t> out;
    telnet::appendLineSettings(out, s);
    using namespace telnet::cpo;
    awaited_ = {SetBaudrate + ServerOffset, SetDatasize + ServerOffset, SetParity + ServerOffset,
                SetStopsize + ServerOffset};
    if (!writeAll(out)) {
      if (reason)
        *reason = failure_;
      return false;
    }
    // The answers say the remote port has the new settings; bytes sent after
    // them meet the new rate. A gateway that does not answer is no error.
    if (!awaitAcks(kAckMillis) && fd_ < 0) {
      if (reason)
        *reason = failure_;
      return false;
    }
  } else if (m.lastBaud != 0 && s.baud != m.lastBaud) {
    notice(value_ + ": the gateway's line settings are fixed on it; a change of the rate does "
                    "not reach the line");
  }
  m.lastBaud = s.baud;
  return true;
}

void NetSerialDevice::setModemLines(bool dtr, bool rts) {
  if (fd_ < 0 || !comPort_)
    return;
  std::vector<uint8_t> out;
  telnet::appendModemLines(out, dtr, rts);
  if (!writeAll(out))
    return;
  // ser2net serving a pseudo-terminal never answers SET-CONTROL; after one
  // unanswered command this connection stops waiting for the answers.
  using namespace telnet::cpo;
  if (controlsAcked_) {
    awaited_ = {SetControl + ServerOffset, SetControl + ServerOffset};
    controlsAcked_ = awaitAcks(kControlAckMillis);
  }
}

bool NetSerialDevice::sendMany(const uint8_t *data, size_t n) {
  if (fd_ < 0)
    return false;
  std::vector<uint8_t> out;
  if (telnet_)
    telnet::appendData(out, data, n);
  else
    out.assign(data, data + n);
  if (!writeAll(out))
    return false;
  return true;
}

void NetSerialDevice::drain() {
  if (fd_ < 0)
    return;
  // Until the kernel has sent every byte (SIOCOUTQNSD; not until the
  // gateway acknowledged them: a delayed ACK would hold the answer's first
  // bytes here, to be flushed as the echo), at most a few seconds. The time
  // the gateway then needs to put them on its line is not known here: as on
  // a pseudo-terminal, the answer time starts at the hand-over.
  const int64_t deadline = monotonicMicros() + int64_t{kConnectMillis} * 1000;
  int queued = 0;
  while (ioctl(fd_, SIOCOUTQNSD, &queued) == 0 && queued > 0 && monotonicMicros() < deadline) {
    timespec ts = toTimespec(500);
    nanosleep(&ts, nullptr);
  }
}

size_t NetSerialDevice::receive(ReceivedByte *out, size_t max) {
  if (fd_ < 0 || max == 0)
    return 0;
  if (rx_.empty())
    (void)readSocket(0, max);
  size_t n = std::min(max, rx_.size());
  for (size_t i = 0; i < n; ++i) {
    out[i] = ReceivedByte{rx_.front(), 0};
    rx_.pop_front();
  }
  return n;
}

bool NetSerialDevice::waitReadable(Clock &clock, int64_t deadlineMicros) {
  // Telnet commands alone wake the poll but bring no byte: sleep on.
  while (fd_ >= 0 && rx_.empty()) {
    int64_t left = deadlineMicros - clock.nowMicros();
    if (left <= 0)
      return false;
    if (!readSocket(left))
      return true; // failed: the caller finds out
    if (rx_.empty() && clock.nowMicros() >= deadlineMicros)
      return false;
  }
  return fd_ >= 0;
}

} // namespace mbus

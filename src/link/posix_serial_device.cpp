#include "link/posix_serial_device.h"

// termios2 (any baud rate) comes from the kernel's headers; <termios.h> would
// clash with them, so this file talks to the tty through ioctl only.
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <unistd.h>

#include "link/system_console.h"
#include "link/tcp_device.h"

namespace mbus {

namespace {

struct BaudCode {
  uint32_t baud;
  unsigned code;
};
// The rates that have a termios code of their own; others go as BOTHER.
constexpr BaudCode kBaudCodes[] = {
    {300, B300},     {600, B600},     {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

std::string systemReason(const std::string &path, int err) {
  std::string reason = path + ": " + std::strerror(err);
  // Serial devices usually belong to a group (dialout on Debian) whose members
  // may open them; say which, so that the technician knows what to change.
  struct stat st {};
  if (err == EACCES && ::stat(path.c_str(), &st) == 0 &&
      (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    if (const group *g = ::getgrgid(st.st_gid))
      reason += " (the device belongs to group " + std::string(g->gr_name) +
                "; a member of it may open it)";
  }
  return reason;
}

bool deviceGoneError(int err) {
  return err == EIO || err == ENODEV || err == ENXIO || err == EPIPE || err == EBADF;
}

char parityLetter(Parity p) { return p == Parity::Even ? 'E' : p == Parity::Odd ? 'O' : 'N'; }

std::string describe(uint32_t baud, unsigned dataBits, Parity parity, unsigned stopBits) {
  return std::to_string(baud) + " " + std::to_string(dataBits) + parityLetter(parity) +
         std::to_string(stopBits);
}

// Unix98 pseudo-terminal slaves have majors 136..143, the old BSD ones 3.
bool isPtyMajor(unsigned maj) { return (maj >= 136 && maj <= 143) || maj == 3; }

// The latency timer of a USB serial adapter (FTDI and relatives), in ms.
int64_t usbLatencyMicros(const std::string &path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved))
    return 0;
  const char *base = std::strrchr(resolved, '/');
  base = base ? base + 1 : resolved;
  if (std::strncmp(base, "ttyUSB", 6) != 0)
    return 0;
  std::ifstream in(std::string("/sys/bus/usb-serial/devices/") + base + "/latency_timer");
  int ms = 0;
  if (!(in >> ms) || ms < 0 || ms > 255)
    return 0;
  return static_cast<int64_t>(ms) * 1000;
}

timespec toTimespec(int64_t micros) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(micros / 1000000);
  ts.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
  return ts;
}

} // namespace

PosixSerialDevice::PosixSerialDevice(std::string path) : path_(std::move(path)) {}

PosixSerialDevice::~PosixSerialDevice() { close(); }

bool PosixSerialDevice::open(std::string *reason) {
  close();
  failure_.clear();
  auto refuse = [&](const std::string &why) {
    if (reason)
      *reason = why;
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    return false;
  };
  if (auto console = activeSystemConsole(path_))
    return refuse(systemConsoleRefusal(path_, *console));
  // O_NOCTTY: a bus line must never become the program's controlling
  // terminal; O_NONBLOCK: writes and the open itself never hang on modem lines.
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return refuse(systemReason(path_, errno));
  fd_ = fd;
  termios2 t{};
  if (ioctl(fd_, TCGETS2, &t) != 0)
    return refuse(errno == ENOTTY ? path_ + ": not a terminal device" : systemReason(path_, errno));
  // TIOCEXCL keeps other opens out, but not root's; the advisory lock is what
  // other well-behaved programs (and a second copy of this one) test.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
    return refuse(errno == EWOULDBLOCK ? path_ + ": in use by another program"
                                       : systemReason(path_, errno));
  if (ioctl(fd_, TIOCEXCL) != 0)
    return refuse(systemReason(path_, errno));

  struct stat st {};
  isPty_ = fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode) && isPtyMajor(major(st.st_rdev));

  // Low latency where the driver offers it, so that bytes are not held back.
  serial_struct ss{};
  if (ioctl(fd_, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd_, TIOCSSERIAL, &ss);
  }
  latencyMicros_ = usbLatencyMicros(path_);
  fifo_ = lowerRxTrigger(path_);
  if (!fifoSaid_) {
    notice_ = fifo_.notice(path_);
    fifoSaid_ = true;
  }

  marks_.reset(true);
  haveSpill_ = false;
  serial_icounter_struct ic{};
  haveCounters_ = ioctl(fd_, TIOCGICOUNT, &ic) == 0;
  if (haveCounters_) {
    lastFrame_ = ic.frame;
    lastParity_ = ic.parity;
    lastOverrun_ = ic.overrun + ic.buf_overrun;
    lastBreak_ = ic.brk;
  }
  return true;
}

std::string PosixSerialDevice::takeNotice() {
  std::string n;
  n.swap(notice_);
  return n;
}

void PosixSerialDevice::close() {
  restoreRxTrigger(fifo_);
  if (fd_ >= 0) {
    // The exclusive flag belongs to the tty, not to this open: left set, it
    // would refuse the next open while any other program keeps the tty open.
    (void)ioctl(fd_, TIOCNXCL);
    ::close(fd_); // also releases the lock
  }
  fd_ = -1;
  failure_.clear();
}

void PosixSerialDevice::fail(int err) {
  failure_ = err ? systemReason(path_, err) : path_ + ": hung up";
  restoreRxTrigger(fifo_);
  if (fd_ >= 0) {
    (void)ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  fd_ = -1;
}

bool PosixSerialDevice::configure(const LineSettings &s, std::string *reason) {
  if (fd_ < 0) {
    if (reason)
      *reason = path_ + ": not open";
    return false;
  }
  // A call that failed: the system's reason, and a device that has gone is
  // closed.
  auto callFailed = [&](int err, const std::string &detail) {
    if (reason)
      *reason = systemReason(path_, err) + detail;
    if (deviceGoneError(err))
      fail(err);
    return false;
  };
  termios2 t{};
  if (ioctl(fd_, TCGETS2, &t) != 0)
    return callFailed(errno, "");
  // Raw input with parity marking: a byte with a parity or framing error
  // arrives as FFh 00h x, a break as FFh 00h 00h, a real FFh as FFh FFh.
  // INPCK stays on without parity too: the line discipline marks framing
  // errors only with it.
  t.c_iflag = PARMRK | INPCK;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CBAUD | CIBAUD);
  unsigned csize = s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
  t.c_cflag |= csize | CREAD | CLOCAL;
  if (s.parity != Parity::None)
    t.c_cflag |= PARENB;
  if (s.parity == Parity::Odd)
    t.c_cflag |= PARODD;
  if (s.stopBits == 2)
    t.c_cflag |= CSTOPB;
  unsigned code = BOTHER;
  for (const auto &b : kBaudCodes)
    if (b.baud == s.baud)
      code = b.code;
  t.c_cflag |= code; // the input rate follows the output rate (CIBAUD 0)
  t.c_ospeed = t.c_ispeed = s.baud;
  marks_.setParityChecked(s.parity != Parity::None);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd_, TCSETS2, &t) != 0) {
    const int err = errno; // before the text is built
    return callFailed(err, " (line " + describe(s.baud, s.dataBits, s.parity, s.stopBits) + ")");
  }

  // The call succeeds when any part was applied, so read the settings back.
  termios2 r{};
  if (ioctl(fd_, TCGETS2, &r) != 0)
    return callFailed(errno, "");
  unsigned haveBits = (r.c_cflag & CSIZE) == CS5   ? 5
                      : (r.c_cflag & CSIZE) == CS6 ? 6
                      : (r.c_cflag & CSIZE) == CS7 ? 7
                                                   : 8;
  Parity haveParity = !(r.c_cflag & PARENB)  ? Parity::None
                      : (r.c_cflag & PARODD) ? Parity::Odd
                                             : Parity::Even;
  unsigned haveStop = (r.c_cflag & CSTOPB) ? 2 : 1;
  uint32_t haveBaud = r.c_ospeed;
  // A UART divisor cannot give every rate exactly; 2 % is within what any
  // receiver accepts.
  bool baudOk = haveBaud * 50 >= s.baud * 49 && haveBaud * 50 <= s.baud * 51;
  // A pseudo-terminal has no parity and says so by dropping it.
  bool parityOk = haveParity == s.parity || (isPty_ && haveParity == Parity::None);
  bool rawOk = (r.c_iflag & (PARMRK | ISTRIP | IXON | ICRNL)) == PARMRK &&
               (r.c_lflag & (ICANON | ECHO | ISIG)) == 0;
  if (!baudOk || !parityOk || haveBits != s.dataBits || haveStop != s.stopBits || !rawOk) {
    if (reason)
      *reason = path_ + ": line settings not taken (asked " +
                describe(s.baud, s.dataBits, s.parity, s.stopBits) + ", have " +
                describe(haveBaud, haveBits, haveParity, haveStop) + (rawOk ? "" : ", not raw") +
                ")";
    return false;
  }
  return true;
}

void PosixSerialDevice::setModemLines(bool dtr, bool rts) {
  if (fd_ < 0)
    return;
  int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
  // A pseudo-terminal has no modem lines and refuses both calls; that is fine.
  if ((on && ioctl(fd_, TIOCMBIS, &on) != 0 && deviceGoneError(errno)) ||
      (off && ioctl(fd_, TIOCMBIC, &off) != 0 && deviceGoneError(errno)))
    fail(errno);
}

bool PosixSerialDevice::send(uint8_t byte) { return sendMany(&byte, 1); }

bool PosixSerialDevice::sendMany(const uint8_t *data, size_t n) {
  if (fd_ < 0)
    return false;
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd_, data + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    int err = w < 0 ? errno : EAGAIN;
    if (err == EINTR)
      continue;
    if (deviceGoneError(err)) {
      fail(err);
      return false;
    }
    if (err != EAGAIN)
      return false;
    // The output queue is full: give the transmitter up to a second.
    pollfd p{fd_, POLLOUT, 0};
    timespec ts = toTimespec(1000000);
    if (ppoll(&p, 1, &ts, nullptr) <= 0)
      return false;
  }
  return true;
}

void PosixSerialDevice::drain() {
  if (fd_ < 0)
    return;
  // TCSBRK with a non-zero argument is tcdrain: it returns when the last
  // stop bit has left the UART's shift register.
  while (ioctl(fd_, TCSBRK, 1) != 0) {
    if (errno == EINTR)
      continue;
    if (deviceGoneError(errno))
      fail(errno);
    return;
  }
}

bool PosixSerialDevice::stillThere() {
  termios2 t{};
  if (ioctl(fd_, TCGETS2, &t) != 0) {
    fail(errno);
    return false;
  }
  return true;
}

void PosixSerialDevice::readCounters() {
  serial_icounter_struct ic{};
  if (!haveCounters_ || ioctl(fd_, TIOCGICOUNT, &ic) != 0)
    return;
  int overrun = ic.overrun + ic.buf_overrun;
  marks_.addCounts(ic.parity - lastParity_, ic.frame - lastFrame_, overrun - lastOverrun_,
                   ic.brk - lastBreak_);
  lastFrame_ = ic.frame;
  lastParity_ = ic.parity;
  lastOverrun_ = overrun;
  lastBreak_ = ic.brk;
}

size_t PosixSerialDevice::receive(ReceivedByte *out, size_t max) {
  if (fd_ < 0 || max == 0)
    return 0;
  if (haveSpill_) {
    haveSpill_ = false;
    out[0] = spill_;
    return 1;
  }
  // A poll first: it costs one call when nothing came, and it tells a hung-up
  // line (which reads 0 bytes for ever, like silence) from a quiet one.
  pollfd p{fd_, POLLIN, 0};
  timespec zero{};
  int pr = ppoll(&p, 1, &zero, nullptr);
  if (pr <= 0)
    return 0;
  uint8_t raw[512];
  size_t want = max < sizeof raw ? max : sizeof raw;
  ssize_t n = ::read(fd_, raw, want);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR)
      fail(errno);
    return 0;
  }
  if (n == 0) {
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && stillThere())
      fail(0);
    return 0;
  }
  readCounters();
  ReceivedByte decoded[sizeof raw + 1];
  size_t count = marks_.decode(raw, static_cast<size_t>(n), decoded);
  // Room was asked for n bytes; a leftover FFh can make one more.
  size_t give = count < max ? count : max;
  for (size_t i = 0; i < give; ++i)
    out[i] = decoded[i];
  if (give < count)
    spill_ = decoded[give], haveSpill_ = true;
  return give;
}

bool PosixSerialDevice::waitReadable(Clock &clock, int64_t deadlineMicros) {
  while (fd_ >= 0) {
    int64_t left = deadlineMicros - clock.nowMicros();
    if (left <= 0)
      return false;
    pollfd p{fd_, POLLIN, 0};
    timespec ts = toTimespec(left);
    int pr = ppoll(&p, 1, &ts, nullptr);
    if (pr < 0 && errno == EINTR)
      continue;
    if (pr <= 0)
      return false;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLIN)) {
      // Nothing to read but the line reports a hang-up: make sure it is gone,
      // never poll it again in a loop.
      if (stillThere())
        fail(0);
    }
    return true;
  }
  return false;
}

SerialPort::DeviceFactory posixSerialDevices(const Config &config) {
  // What each network port remembers between its connections.
  auto memories = std::make_shared<std::array<std::shared_ptr<NetPortMemory>, 5>>();
  return [&config, memories](int portNr) -> std::unique_ptr<SerialDevice> {
    int port = portNr >= 1 && portNr <= 4 ? portNr : 1;
    const std::string &value = config.comDevice[port];
    if (isNetPortValue(value)) {
      auto &memory = (*memories)[static_cast<size_t>(port)];
      if (!memory)
        memory = std::make_shared<NetPortMemory>();
      return std::make_unique<NetSerialDevice>(value, memory);
    }
    return std::make_unique<PosixSerialDevice>(value);
  };
}

} // namespace mbus

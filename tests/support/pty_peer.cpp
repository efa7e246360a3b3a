#include "support/pty_peer.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace mbus::testing {

PtyPeer::PtyPeer() {
  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
    return;
  // The program opens the slave by name. This end of it stays open, unused,
  // for the peer's whole life: after a hang-up the pty's number then stays
  // taken, so a test that tries to reopen the vanished device cannot open a
  // new pty of a test running in parallel that got the same number.
  slave_ = slave;
  master_ = master;
  slavePath_ = name;
}

PtyPeer::~PtyPeer() {
  join();
  hangUp();
  if (slave_ >= 0)
    ::close(slave_);
}

void PtyPeer::run(std::function<void(PtyPeer &)> script) {
  join();
  thread_ = std::thread([this, script = std::move(script)] { script(*this); });
}

void PtyPeer::join() {
  if (thread_.joinable())
    thread_.join();
}

int64_t PtyPeer::nowMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void PtyPeer::sleepMicros(int64_t micros) {
  timespec ts{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::vector<uint8_t> PtyPeer::read(size_t n, int timeoutMs) {
  std::vector<uint8_t> got;
  while (master_ >= 0 && got.size() < n) {
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    if (r <= 0)
      break;
    if (!(p.revents & POLLIN)) {
      // No slave open yet (or any more): wait a little and look again.
      sleepMicros(1000);
      continue;
    }
    uint8_t buf[256];
    size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
    ssize_t k = ::read(master_, buf, want);
    if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) {
      sleepMicros(1000);
      continue;
    }
    if (k <= 0)
      break;
    got.insert(got.end(), buf, buf + k);
  }
  return got;
}

int64_t PtyPeer::write(const std::vector<uint8_t> &bytes) {
  size_t done = 0;
  while (master_ >= 0 && done < bytes.size()) {
    ssize_t k = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (k < 0 && errno == EINTR)
      continue;
    if (k <= 0)
      break;
    done += static_cast<size_t>(k);
  }
  return nowMicros();
}

void PtyPeer::hangUp() {
  if (master_ >= 0)
    ::close(master_);
  master_ = -1;
}

} // namespace mbus::testing

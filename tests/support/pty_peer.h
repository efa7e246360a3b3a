// The far side of a real pseudo-terminal pair: the master end, driven by a
// thread that the test scripts (read the request, wait, answer, hang up), so
// that bytes really pass through the kernel's tty layer. The program under
// test opens the slave end by its path, as it would open /dev/ttyUSB0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace mbus::testing {

class PtyPeer {
public:
  PtyPeer();  // opens the pair; ok() tells whether that worked
  ~PtyPeer(); // joins the thread and closes the master
  PtyPeer(const PtyPeer &) = delete;
  PtyPeer &operator=(const PtyPeer &) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string &slavePath() const { return slavePath_; }

  // Runs script on the peer thread; join() waits for it to end.
  void run(std::function<void(PtyPeer &)> script);
  void join();

  // For the script. read: up to n bytes, waiting at most timeoutMs for each
  // (fewer when the time runs out). write: all bytes at once; returns the
  // monotonic time in microseconds right after the write.
  std::vector<uint8_t> read(size_t n, int timeoutMs);
  int64_t write(const std::vector<uint8_t> &bytes);
  // Closes the master end: the slave end hangs up.
  void hangUp();

  static int64_t nowMicros();
  static void sleepMicros(int64_t micros);

private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::thread thread_;
};

} // namespace mbus::testing

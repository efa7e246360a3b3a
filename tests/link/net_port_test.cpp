// A gateway that does not take the connection: the attempt is bounded, and
// Space breaks it off at once, as it breaks off any wait for an answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/clock.h"
#include "common/keys.h"
#include "common/text_output.h"
#include "link/frames.h"
#include "link/line_timing.h"
#include "link/posix_serial_device.h"
#include "link/serial_port.h"

namespace mbus {
namespace {

// Space, from the fifth look at the keyboard on.
struct SpaceSoon : KeySource {
  int looks = 0;
  bool keyPressed() override { return ++looks >= 5; }
  uint16_t readKey() override { return key::Space; }
};

// A listening socket whose accept queue is full: a further connection
// attempt gets no answer to its SYN and hangs, as towards a host that is
// down.
struct DeafGateway {
  int listener = -1, queued = -1;
  int port = 0;
  DeafGateway() {
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&a), len) != 0 || ::listen(listener, 0) != 0)
      return;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    queued = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(queued, reinterpret_cast<sockaddr *>(&a), len) != 0)
      port = 0;
  }
  ~DeafGateway() {
    ::close(queued);
    ::close(listener);
  }
};

TEST(NetPort, SpaceBreaksOffAConnectionAttempt) {
  DeafGateway gateway;
  ASSERT_NE(gateway.port, 0);
  Config config;
  config.comDevice[1] = "tcp://127.0.0.1:" + std::to_string(gateway.port);
  LinkState state;
  StringOutput out;
  SpaceSoon keys;
  SystemClock clock;
  SerialPort port(posixSerialDevices(config), config);
  LineTiming timing(config, state, port, clock, keys, out);
  // Opening: the attempt ends at Space with the reason.
  EXPECT_FALSE(port.openPort(1, 2400, 'E', 8, 1));
  EXPECT_EQ(port.lastError(), config.comDevice[1] + ": connection attempt broken off");
  // A try connects again, and Space ends it as a user break.
  buildShortFrame(state.txTelegram, 0x7B, 1);
  bool userBreak = false;
  timing.exchange(userBreak);
  EXPECT_TRUE(userBreak);
  EXPECT_EQ(state.rxTelegram.length, 0);
}

} // namespace
} // namespace mbus

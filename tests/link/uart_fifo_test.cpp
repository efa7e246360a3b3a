// The receive FIFO of a built-in UART: lowered to 1 for the session where
// rx_trig_bytes can be written and put back after; otherwise the trigger in
// force, which the receiver allows for; nothing for other devices.
#include "link/uart_fifo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace mbus {
namespace {

struct UartFifoTest : ::testing::Test {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("mbus-uart-" + std::to_string(getpid()));
  void SetUp() override { std::filesystem::create_directories(root / "ttyS1"); }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string file() const { return (root / "ttyS1" / "rx_trig_bytes").string(); }
  int onFile() const {
    std::ifstream in(file());
    int n = -1;
    in >> n;
    return n;
  }
};

TEST_F(UartFifoTest, AWritableTriggerIsLoweredForTheSessionAndPutBack) {
  std::ofstream(file()) << "8\n";
  UartFifo f = lowerRxTriggerOf("ttyS1", root.string());
  EXPECT_TRUE(f.lowered);
  EXPECT_EQ(onFile(), 1);
  EXPECT_EQ(f.triggerAt(9600), 1);
  EXPECT_EQ(f.notice("/dev/ttyS1"),
            "/dev/ttyS1: receive FIFO trigger 8 set to 1 byte for this session");
  restoreRxTrigger(f);
  EXPECT_EQ(onFile(), 8);
  EXPECT_FALSE(f.lowered);
  EXPECT_EQ(f.triggerAt(9600), 8);
}

TEST_F(UartFifoTest, WithoutTheFileThe16550ADefaultHolds) {
  const UartFifo f = lowerRxTriggerOf("ttyS1", root.string());
  EXPECT_TRUE(f.isUart);
  EXPECT_FALSE(f.lowered);
  EXPECT_EQ(f.triggerAt(300), 1);
  EXPECT_EQ(f.triggerAt(1200), 1);
  EXPECT_EQ(f.triggerAt(2400), 8);
  EXPECT_EQ(f.triggerAt(38400), 8);
  EXPECT_NE(f.notice("/dev/ttyS1").find("taken as 8 bytes"), std::string::npos);
  // Eight bytes to fill and the time-out of four: up to 11 characters late.
  EXPECT_EQ(fifoBurstChars(8), 11);
  EXPECT_EQ(fifoBurstChars(1), 0);
}

TEST_F(UartFifoTest, TriggerOneNeedsNothingAndOtherDevicesAreLeftAlone) {
  std::ofstream(file()) << "1\n";
  const UartFifo one = lowerRxTriggerOf("ttyS1", root.string());
  EXPECT_FALSE(one.lowered);
  EXPECT_EQ(one.triggerAt(9600), 1);
  EXPECT_EQ(one.notice("/dev/ttyS1"), "");
  std::filesystem::create_directories(root / "ttyUSB0");
  std::ofstream((root / "ttyUSB0" / "rx_trig_bytes").string()) << "8\n";
  const UartFifo usb = lowerRxTriggerOf("ttyUSB0", root.string());
  EXPECT_FALSE(usb.isUart);
  EXPECT_EQ(usb.triggerAt(9600), 1);
  EXPECT_EQ(onFile(), 1);
}

} // namespace
} // namespace mbus

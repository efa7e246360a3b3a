// The system-console check against a fake sysfs tree.
#include "link/system_console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace mbus {
namespace {

namespace fs = std::filesystem;

TEST(SystemConsole, ActiveConsolesByNameLinkAndDeviceNumber) {
  const fs::path root = fs::temp_directory_path() / ("mbus-sysfs-" + std::to_string(::getpid()));
  const fs::path tty = root / "class" / "tty";
  for (const char *d : {"console", "tty0", "ttyS0", "ttyS1"})
    fs::create_directories(tty / d);
  std::ofstream(tty / "console" / "active") << "tty0 ttyS1\n";
  std::ofstream(tty / "tty0" / "active") << "tty3\n";
  std::ofstream(tty / "ttyS0" / "dev") << "4:64\n";
  // /dev/null's number stands in for a console reached under another name.
  std::ofstream(tty / "ttyS1" / "dev") << "1:3\n";
  const fs::path devices = root / "dev";
  fs::create_directories(devices / "serial");
  std::ofstream(devices / "ttyS1");
  fs::create_symlink(devices / "ttyS1", devices / "serial" / "adapter");

  struct Case {
    std::string device;
    std::optional<std::string> console;
  } cases[] = {
      {"/dev/ttyS1", "ttyS1"},
      {(devices / "serial" / "adapter").string(), "ttyS1"}, // through the link
      {"/dev/null", "ttyS1"},                               // by device number
      {"/dev/tty0", "tty0"},
      {"/dev/tty3", "tty3"}, // the virtual terminal in front
      {"/dev/console", "console"},
      {"/dev/ttyS0", std::nullopt},
      {"/dev/ttyUSB0", std::nullopt},
      {"/dev/tty2", std::nullopt},
      {"ttyMBUS", std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(activeSystemConsole(c.device, root.string()), c.console) << c.device;

  // Without the kernel's list nothing counts as a console but /dev/console.
  EXPECT_EQ(activeSystemConsole("/dev/ttyS1", (root / "none").string()), std::nullopt);
  EXPECT_EQ(systemConsoleRefusal("/dev/ttyS1", "ttyS1"),
            "/dev/ttyS1: the system console (ttyS1), not used for the bus");
  fs::remove_all(root);
}

} // namespace
} // namespace mbus

/*
 * Runs a session in a scratch directory that stays the process's current directory until the
 * destructor goes back and deletes it, so fixtures alive together must end in reverse order. The
 * constructor puts the slaves on the line, prepares the screen and opens the port; tests then read
 * the outcome through the row and file helpers.
 */
#include "support/app_fixture.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/app.h"
#include "ui/screen_dump.h"

namespace mbus::testing {

namespace {
std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}
} // namespace

AppFixture::AppFixture(std::string_view busText) {
  static int serial = 0;
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "app";
  // Parameterised tests have '/' in their names, which would split the directory name into nested
  // ones.
  for (char &ch : name)
    if (ch == '/')
      ch = '_';
  // The process id keeps parallel test runs apart, the serial number several fixtures within one
  // test.
  dir_ = std::filesystem::temp_directory_path() /
         ("mbus-app-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "-" + name);
  std::filesystem::create_directories(dir_);
  previousDir_ = std::filesystem::current_path();
  std::filesystem::current_path(dir_);

  if (!busText.empty()) {
    bus = std::make_unique<SimLinePeer>(SimLinePeer::parse(busText));
    line.attach(bus.get());
  }
  // The screen as after start-up: light grey, output window current.
  Console &c = headless.console;
  c.window(1, 1, 80, 25);
  c.setTextAttr(0x70);
  c.clearWindow();
  c.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  defineAppMenus(menus, config.Baudrate, false);
  port.openPort(1, config.Baudrate, 'E', 8, 1);
  timing.setBaudRate(config.Baudrate);
  state.triesInForce = config.Tries;
}

AppFixture::~AppFixture() {
  // bus is declared after line and so destroyed before it: detach it first, or line would be left
  // with a dangling pointer.
  line.attach(nullptr);
  std::error_code ec;
  std::filesystem::current_path(previousDir_, ec);
  std::filesystem::remove_all(dir_, ec);
}

void AppFixture::writeFile(const std::string &name, const std::string &text) const {
  std::ofstream(dir_ / name, std::ios::binary) << text;
}

// A file that does not exist reads as an empty string.
std::string AppFixture::readFile(const std::string &name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string AppFixture::row(int y) const { return trimRight(rowText(headless.screen, y)); }

std::string AppFixture::outputRow(int r) const {
  std::string full = rowText(headless.screen, r + 2);
  // Columns 22..80 of a UTF-8 row: skip 21 characters.
  size_t i = 0;
  // Continuation bytes (10xxxxxx) belong to the character before them: E2 94 82 is three bytes but
  // one column.
  for (int col = 1; col < kOutLeft && i < full.size(); ++col) {
    ++i;
    while (i < full.size() && (static_cast<unsigned char>(full[i]) & 0xC0) == 0x80)
      ++i;
  }
  return trimRight(full.substr(i));
}

std::vector<std::string> AppFixture::outputRows(int from, int to) const {
  std::vector<std::string> rows;
  for (int r = from; r <= to; ++r)
    rows.push_back(outputRow(r));
  // Empty rows between filled ones stay, so index k is still row from + k.
  while (!rows.empty() && rows.back().empty())
    rows.pop_back();
  return rows;
}

} // namespace mbus::testing

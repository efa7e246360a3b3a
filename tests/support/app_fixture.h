// A whole session on the headless screen, the virtual clock and the fake
// serial line, with the slaves of a bus file answering on it: what the screen
// and network tests drive, the same objects main wires for the terminal.
//
//   testing::AppFixture app(R"(
//     [slave]
//     primary = 5
//     data = 78 56 34 12 ...
//   )");
//   app.keys.type("5\r");
//   readoutCommand(app.session);
//   EXPECT_EQ(app.outputRow(1), "  5:REQ_UD2 ...");
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/layout.h"
#include "app/session.h"
#include "common/config.h"
#include "link/line_timing.h"
#include "link/link_state.h"
#include "link/serial_port.h"
#include "link/transactions.h"
#include "support/fake_keys.h"
#include "support/fake_line.h"
#include "support/sim_bus.h"
#include "support/virtual_clock.h"
#include "ui/headless.h"

namespace mbus::testing {

class AppFixture {
public:
  // busText: a bus file (mbus-sim syntax); empty: no slave on the line.
  explicit AppFixture(std::string_view busText = {});
  ~AppFixture();
  AppFixture(const AppFixture &) = delete;
  AppFixture &operator=(const AppFixture &) = delete;

  VirtualClock clock;
  FakeKeys keys{clock};
  HeadlessUi headless{keys};
  FakeLine line{clock};
  std::unique_ptr<SimLinePeer> bus;
  Config config;
  LinkState state;
  SerialPort port{line.factory(), config};
  LineTiming timing{config, state, port, clock, keys, headless.console};
  Link link{config, state, timing, clock, headless.console};
  SlaveTable slaves;
  SelectState select;
  UserDataState userData;
  AppMenus menus;
  Session session{config, state,  link,   timing,   headless.ui, headless.console,
                  clock,  slaves, select, userData, menus};

  Screen &screen() { return headless.screen; }
  Console &console() { return headless.console; }

  // The program's scratch directory (the current directory while the
  // fixture lives; log and report files land here).
  const std::filesystem::path &dir() const { return dir_; }
  void writeFile(const std::string &name, const std::string &text) const;
  std::string readFile(const std::string &name) const;

  // Screen row y (1..25) as UTF-8 with trailing blanks removed.
  std::string row(int y) const;
  // Row r of the output window (columns 22 to 80, r = 1 for screen row 3).
  std::string outputRow(int r) const;
  // Output window rows from..to, trailing empty rows removed.
  std::vector<std::string> outputRows(int from = 1, int to = 23) const;

private:
  std::filesystem::path dir_, previousDir_;
};

} // namespace mbus::testing

// The application layer: the session of one console, its prompts, status
// boxes, menus and screen layout, and the menu operations that draw on it.
// It joins the screen (ui) with the network logic (netmgmt).
//
// A Session is everything a menu operation works with, by reference: the
// settings, the protocol core, the line, the screen, the slave table and the
// state the entries keep between uses. main creates each of these once; tests
// build their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/config.h"
#include "link/link_state.h"
#include "link/transactions.h"
#include "netmgmt/network.h"
#include "netmgmt/secondary_address.h"
#include "netmgmt/slave_table.h"
#include "ui/console.h"
#include "ui/menu.h"
#include "ui/toolkit.h"

namespace mbus {

class LineTiming;

// The pattern of the "Select" entry and its fabrication number (kept for
// the next enhanced selection), all FFh (a full wildcard) at start.
struct SelectState {
  SecondaryAddress pattern;
  std::array<uint8_t, 4> fabNumber;
  SelectState() {
    pattern.idNumber.fill(0xFF);
    pattern.manufacturer.fill(0xFF);
    pattern.version = 0xFF;
    pattern.medium = 0xFF;
    fabNumber.fill(0xFF);
  }
};

// What the user-data entries keep: the last typed data and the SND_UD file
// name in force (upper case).
struct UserDataState {
  std::string lastTyped;
  std::string sndUdFile;
};

// The seven menus, defined once at start so each reopens on the item last
// highlighted.
struct AppMenus {
  Menu main;
  Menu baudTarget;
  Menu baudMaster;
  Menu baudSlaves;
  Menu baudOneSlave;
  Menu mode;
  Menu structured;
};

struct Session {
  Config &config;
  LinkState &state;
  Link &link;
  LineTiming &line;
  Ui &ui;
  Console &console;
  Clock &clock;
  SlaveTable &slaves;
  SelectState &select;
  UserDataState &userData;
  AppMenus &menus;
};

// The console's output window as the report of the network operations.
class ConsoleScanOutput : public ScanOutput {
public:
  explicit ConsoleScanOutput(Console &c) : c_(c) {}
  void write(std::string_view text) override { c_.write(text); }
  void lineEnd() override { c_.lineEnd(); }
  int column() const override { return c_.column(); }
  void gotoColumn(int column) override { c_.gotoColumn(column); }
  void setTextColor(uint8_t color) override { c_.setTextColor(color); }
  int width() const override { return c_.width(); }
  void deleteLine() override { c_.deleteLine(); }

private:
  Console &c_;
};

// The primary scan and the wildcard search of netmgmt, reporting in the
// output window.
void primaryScan(Session &s, uint16_t rate);
void wildcardSearchAtRate(Session &s, uint16_t rate);

} // namespace mbus

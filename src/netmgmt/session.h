// Everything a menu operation works with, by reference: the settings, the
// protocol core, the line, the screen, the slave table and the state the
// entries keep between uses. main creates each of these once; tests build
// their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/config.h"
#include "link/link_state.h"
#include "link/transactions.h"
#include "netmgmt/slave_table.h"
#include "ui/console.h"
#include "ui/menu.h"
#include "ui/toolkit.h"

namespace mbus {

class LineTiming;

// The pattern of the "Select" entry, all FFh (a full wildcard) at start.
struct SelectState {
  std::array<uint8_t, 8> pattern; // ID1..ID4, MAN1, MAN2, VER, MED
  std::array<uint8_t, 4> fabNumber;
  SelectState() {
    pattern.fill(0xFF);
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

} // namespace mbus

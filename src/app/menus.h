// The menus of the application: their titles, places and items. The main
// menu is a table of rows, each item's text with the operation it runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/session.h"

namespace mbus {

struct MenuRow {
  const char *text;
  void (*run)(Session &s);
};

// The eight texts of the baud-rate lists ("  300 Bd" ... "38400 Bd").
std::string baudItemText(int item);

// Defines the seven menus of the application with their titles, places and
// items, the main menu with the texts of mainRows; the baud-rate lists open on
// baudIndex(baudrate).
void defineAppMenus(AppMenus &menus, std::span<const MenuRow> mainRows, uint16_t baudrate,
                    bool monochrome);

} // namespace mbus

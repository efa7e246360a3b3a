// The program's life: start-up in its order, the title screen with the menu
// column and the output window, the start-up broadcasts, the main loop with
// its termination question, the "RAM Write" and "Structured" submenus, and
// what is put back at the end.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/menus.h"
#include "app/session.h"
#include "link/serial_port.h"
#include "ui/toolkit.h"

namespace mbus {

// Banner, rule, separator column; afterwards the output window (columns 22
// to 80, rows 3 to 25) is current with the cursor saved.
void drawTitleScreen(Ui &ui);

// DTR, one try, the port opened, SND_UD with CI-field BBh (all slaves to
// 2400 Bd) to 255 at 300 Bd, back to Baudrate, SND_NKE to 255, tries back.
void startUpActions(Session &s, SerialPort &port);

// The application's menus, the main menu with its table of rows.
void defineAppMenus(AppMenus &menus, uint16_t baudrate, bool monochrome);

// Runs item (1 for the first row) of the main menu.
void dispatchMainItem(Session &s, int item);

// The main menu until the user confirms the termination question.
void runMainLoop(Session &s);

// --help and --version (to out, code 0) and unknown options, any argument
// starting with "-" (a line on err, code 2); nothing when the program is to
// start.
std::optional<int> handleOptions(const std::vector<std::string> &args, std::FILE *out,
                                 std::FILE *err);

// The whole program on the user's terminal; returns the exit code.
int runConsole(const std::vector<std::string> &args);

} // namespace mbus

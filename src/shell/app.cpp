/*
 * Runs the console from its arguments to its exit code. runConsole builds the screen, terminal,
 * serial port and link as locals and bundles them in one Session, which the menu actions receive.
 * The settings are read first from the arguments, then, once the title is drawn, completed by
 * readConfig; only after that are the broadcasts sent and the menus defined, since both use the
 * configured rate. runMainLoop then passes each choice through kMainMenu until the user confirms
 * the end. Leaving, by the normal way or by the fatal cleanup, closes the port before the terminal
 * and prints the recorded settings messages last.
 */
#include "shell/app.h"

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <unistd.h>

#include "app/layout.h"
#include "app/menus.h"
#include "app/readout_all.h"
#include "app/select_command.h"
#include "app/slave_search.h"
#include "app/var_write.h"
#include "commands/alarm_commands.h"
#include "commands/baudrate_command.h"
#include "commands/ram_editor.h"
#include "commands/readout_command.h"
#include "commands/sndnke_command.h"
#include "commands/user_data.h"
#include "common/fatal.h"
#include "link/buffer_display.h"
#include "link/line_timing.h"
#include "link/posix_serial_device.h"
#include "link/transactions.h"
#include "netmgmt/slaves_file.h"
#include "shell/settings.h"
#include "ui/terminal.h"

namespace mbus {

namespace {

constexpr uint8_t kNormal = 0x70; // black on light grey
constexpr uint8_t kFrame = 0x71;  // blue on light grey

void runStructuredMenu(Session &s) {
  Ui &ui = s.ui;
  SavedAreaHandle image;
  saveMenuColumn(ui, image); // the mode menu is part of the image
  while (chooseFromMenu(ui, s.menus.structured)) {
    // The image is put back before the action runs, so the submenu is gone while the action works.
    // Saving and restoring the cursor around it lets the action go on writing where the output
    // stood.
    saveCursor(ui);
    restoreArea(ui.console, image);
    restoreCursor(ui);
    switch (s.menus.structured.current) {
    case 1:
      varWrite(s, VarKind::Structured);
      break;
    case 2:
      varWrite(s, VarKind::MkiiDate);
      break;
    case 3:
      varWrite(s, VarKind::Date);
      break;
    case 4:
      varWrite(s, VarKind::DateTime);
      break;
    case 5:
      writePrimaryAddress(s);
      break;
    case 6:
      varWrite(s, VarKind::SecondaryAddress);
      break;
    }
  }
  // The image is only released here, not drawn again: it was needed before each action. Clearing
  // rows 18 to 25 then takes the submenu off the screen.
  releaseArea(image);
  saveCursor(ui);
  clearMenuRows(ui, 18, 25);
  ui.console.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  restoreCursor(ui);
}

// Unlike the structured submenu, this one keeps its rows on display during an action and puts the
// saved column back once, after the loop.
void runModeMenu(Session &s) {
  Ui &ui = s.ui;
  SavedAreaHandle column;
  saveMenuColumn(ui, column);
  while (chooseFromMenu(ui, s.menus.mode)) {
    switch (s.menus.mode.current) {
    case 1:
      ramEditorCommand(s);
      break;
    case 2:
      runStructuredMenu(s);
      break;
    case 3:
      sendFromFileCommand(s);
      break;
    case 4:
      sendTypedCommand(s);
      break;
    }
  }
  restoreMenuColumn(ui, column);
  saveCursor(ui);
  clearMenuRows(ui, 12, 25);
  ui.console.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  restoreCursor(ui);
}

// The main menu, one row an item in its order on the screen.
constexpr MenuRow kMainMenu[] = {
    {"Slave Search", slaveSearch},
    {"Data Request", readoutAll},
    {"SND_NKE", sndNkeCommand},
    {"REQ_UD2", readoutCommand},
    {"Select", selectCommand},
    {"Baudrate", baudrateCommand},
    {"RAM Write", runModeMenu},
    {"Show Buffer", [](Session &s) { showBuffers(s.state, s.console); }},
    {"Clear Screen", [](Session &s) { s.console.clearWindow(); }},
    {"REQ_UD1", alarmRequestCommand},
    {"Alarmprotocol", alarmProtocolCommand},
};

// Enter counts as yes, matching the capital Y in the question; J is the German "Ja". Every other
// key is a refusal and leads back to the menu.
bool confirmsTermination(uint16_t key) {
  if (key == key::Enter)
    return true;
  const uint8_t c = keyChar(key);
  return c == 'J' || c == 'Y' || c == 'j' || c == 'y';
}

void printUsage(std::FILE *to) {
  std::fprintf(to, "usage: mbus-console [KEY=VALUE ...] [FILE=settings-file | settings-file]\n"
                   "\n"
                   "An interactive M-Bus master (EN 13757-2/-3) on a serial port. Settings come\n"
                   "from the command line and from MBUS.INI in the current directory (a key given\n"
                   "in both takes its MBUS.INI value; the start-up screen and standard error at\n"
                   "the end say so). The serial device of port n is the setting COMn (defaults\n"
                   "/dev/ttyS0 to /dev/ttyS3), chosen by COMNr, e.g.\n"
                   "    mbus-console COM1=/dev/ttyUSB0 Baudrate=2400\n"
                   "A bus behind a gateway on the network: COMn=rfc2217://HOST:PORT (Telnet\n"
                   "with RFC 2217: the console sets the remote rate and format) or\n"
                   "COMn=tcp://HOST:PORT (a raw TCP stream at the gateway's fixed rate).\n"
                   "\n"
                   "  --help     this text\n"
                   "  --version  the program's version\n");
}

// The lines written to the screen about the settings (a settings file that
// cannot be opened, a refused value, one out of range), kept to be repeated
// on standard error when the program ends.
class RecordingOutput : public TextOutput {
public:
  explicit RecordingOutput(TextOutput &to) : to_(to) {}
  void write(std::string_view text) override {
    to_.write(text);
    copy_.write(text);
  }
  void lineEnd() override {
    to_.lineEnd();
    copy_.lineEnd();
  }
  // Position and width are asked of the real output alone, so a caller that lays out text by them
  // gets the screen's answers; the copy merely follows.
  int column() const override { return to_.column(); }
  void gotoColumn(int column) override {
    to_.gotoColumn(column);
    copy_.gotoColumn(column);
  }
  void setTextColor(uint8_t color) override { to_.setTextColor(color); }
  int width() const override { return to_.width(); }
  // Nothing is removed from the copy, so a second call would print the same lines again.
  void printTo(std::FILE *to) const {
    for (const std::string &line : copy_.lines())
      std::fprintf(to, "mbus-console: %s\n", line.c_str());
  }

private:
  TextOutput &to_;
  StringOutput copy_;
};

} // namespace

void drawTitleScreen(Ui &ui) {
  Console &c = ui.console;
  c.window(1, 1, 80, 25);
  c.setTextAttr(kNormal);
  c.clearWindow();
  c.setTextAttr(kFrame);
  std::string banner = std::string("mbus-console ") + MBUS_VERSION + " - M-Bus master";
  std::string row1(80, ' ');
  // Replacing as many blanks as the banner has characters keeps the row 80 wide. With a version of
  // 5 characters the banner has 33, (80 - 33) / 2 is 23, and it starts in column 24.
  row1.replace((80 - banner.size()) / 2, banner.size(), banner);
  writeTextAt(ui.screen, 1, 1, kFrame, row1);
  // 20 + 1 + 59 cells fill the row, and the joint falls in column 21, where the loop below draws
  // the separator after its 20 blanks.
  std::string rule(20, '\xC4');
  rule += '\xC2';
  rule += std::string(59, '\xC4');
  writeTextAt(ui.screen, 1, 2, kFrame, rule);
  for (int y = 3; y <= 25; ++y)
    writeTextAt(ui.screen, 1, y, kFrame, std::string(20, ' ') + '\xB3');
  c.setTextAttr(kNormal);
  c.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  saveCursor(ui);
}

void startUpActions(Session &s, SerialPort &port) {
  Config &config = s.config;
  port.setDtr(config.DTR);
  // No slave answers a broadcast to 255, so repeating one would gain nothing. The configured
  // number of tries comes into force after both frames.
  s.state.triesInForce = 1;
  port.openPort(config.COMNr, config.Baudrate, 'E', 8, 1);
  // Held in a local and written back after the 300 Bd frame, so the configured rate survives
  // whatever the line code does to config in between.
  const uint16_t baudrate = config.Baudrate;
  s.line.setBaudRate(300);
  // CI-field BBh: every slave to 2400 Bd (EN 13757-3).
  sendControlFrame(s.link, kBroadcastAddress, 0xBB);
  config.Baudrate = baudrate;
  s.line.setBaudRate(baudrate);
  sendNke(s.link, kBroadcastAddress);
  s.state.triesInForce = config.Tries;
}

void defineAppMenus(AppMenus &menus, uint16_t baudrate, bool monochrome) {
  defineAppMenus(menus, kMainMenu, baudrate, monochrome);
}

// Items count from 1, so item 1 runs row 0; 0, negative numbers and anything beyond the last row
// do nothing. The order of kMainMenu therefore decides which action a number starts.
void dispatchMainItem(Session &s, int item) {
  if (item >= 1 && item <= static_cast<int>(std::size(kMainMenu)))
    kMainMenu[static_cast<size_t>(item - 1)].run(s);
}

void runMainLoop(Session &s) {
  Ui &ui = s.ui;
  Console &c = s.console;
  for (;;) {
    // After a refused termination this removes the question.
    c.deleteLine();
    c.gotoXY(1, c.whereY());
    // Keys typed ahead are dropped on each entry to the menu, also after a refused termination,
    // but not between two actions of the inner loop.
    flushKeyboard(ui);
    while (chooseFromMenu(ui, s.menus.main))
      dispatchMainItem(s, s.menus.main.current);
    c.write("Terminate Program (Y/n) ?");
    if (confirmsTermination(waitKey(ui)))
      return;
  }
}

std::optional<int> handleOptions(const std::vector<std::string> &args, std::FILE *out,
                                 std::FILE *err) {
  // Help and version are looked for in all arguments before any is refused: "--foo --help" prints
  // the help and gives 0, while "--foo" alone gives 2. Of the two, the one that comes first on the
  // command line wins.
  for (const auto &a : args) {
    if (a == "--help" || a == "-h") {
      printUsage(out);
      return 0;
    }
    if (a == "--version") {
      std::fprintf(out, "mbus-console %s\n", MBUS_VERSION);
      return 0;
    }
  }
  // Settings are KEY=VALUE or a file name; an argument that starts with "-"
  // is an option, and one the program does not know is a mistake.
  for (const auto &a : args)
    if (!a.empty() && a[0] == '-') {
      std::fprintf(err, "mbus-console: unknown option %s (mbus-console --help lists them)\n",
                   a.c_str());
      return 2;
    }
  return std::nullopt;
}

int runConsole(const std::vector<std::string> &args) {
  if (auto code = handleOptions(args, stdout, stderr))
    return *code;
  // Checked after the options, so that --help and --version still work with their output sent to a
  // pipe or a file.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "mbus-console: needs a terminal on standard input and output\n");
    return 1;
  }

  Screen screen;
  Terminal terminal(screen);
  Console console(screen, &terminal);
  SettingsStore store;
  // Messages of the command line go to the screen that the title clears, and
  // again to standard error once the terminal is back.
  RecordingOutput early(console);
  readCommandLineSettings(args, store, early);
  std::string error;
  // No cleanup is registered yet and the port is not open, so a failure here only has to print the
  // recorded messages and the reason.
  if (!terminal.open(TerminalOptions{}, error)) {
    early.printTo(stderr);
    std::fprintf(stderr, "mbus-console: %s\n", error.c_str());
    return 1;
  }
  Ui ui(screen, console, terminal, terminal, terminal.monochrome());
  SystemClock clock;
  Config config;
  LinkState state;
  SerialPort port(posixSerialDevices(config), config);
  LineTiming line(config, state, port, clock, terminal, console);
  Link link{config, state, line, clock, console};
  SlaveTable slaves;
  SelectState select;
  UserDataState userData;
  AppMenus menus;
  Session session{config, state, link, line, ui, console, clock, slaves, select, userData, menus};
  // The handler holds references to locals of this function, so it must be withdrawn before they
  // go out of scope. It prints last, when the terminal has been given back and the text stays
  // visible.
  setFatalCleanup([&port, &terminal, &slaves, &early] {
    // What a Slave Search found, even one cut short by the error.
    saveSlavesBeforeExit(slaves);
    port.closePort();
    terminal.close();
    early.printTo(stderr);
  });

  drawTitleScreen(ui);
  // The settings' messages stay on the screen and are repeated on standard
  // error at the end: a value out of range, and where MBUS.INI overrode
  // what the user typed.
  (void)readConfig(store, config, early, [&port](int n, std::string &reason) {
    bool ok = port.openPort(n, 300, 'E', 8, 1);
    // The reason is fetched before closePort, which could otherwise replace it. The port is left
    // closed either way, and startUpActions opens it for use.
    reason = ok ? std::string() : port.lastError();
    port.closePort();
    return ok;
  });
  startUpActions(session, port);
  defineAppMenus(menus, config.Baudrate, ui.monochrome);
  SavedAreaHandle exitImage;
  // Taken before the main menu is first drawn, so that putting it back at the end removes the
  // menu.
  saveMenuColumn(ui, exitImage);
  console.setTextAttr(kNormal);

  runMainLoop(session);

  restoreArea(console, exitImage);
  restoreCursor(ui);
  releaseArea(exitImage);
  port.closePort();
  // From here on a fatal error must not run the handler, which would close the port and the
  // terminal a second time.
  setFatalCleanup(nullptr);
  terminal.close();
  early.printTo(stderr);
  return 0;
}

} // namespace mbus

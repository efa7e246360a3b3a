// ui-demo: the screen layout of the console (title line, menu column, output
// window) with the main menu, drawn on the real terminal. Choosing an item
// writes a line into the output window; Esc asks whether to end.
//
//   ui-demo [--dump FILE] [--pid FILE]
//
// --dump writes the screen's text rows (UTF-8) and attributes to FILE before
// every wait for a key, so a test can compare what the terminal shows with
// the cells.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "ui/console.h"
#include "ui/line_reader.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/screen_dump.h"
#include "ui/terminal.h"
#include "ui/toolkit.h"

namespace {

using namespace mbus;

const std::vector<std::string> kItems = {
    "Slave Search", "Data Request", "SND_NKE",      "REQ_UD2", "Select",       "Baudrate",
    "RAM Write",    "Show Buffer",  "Clear Screen", "REQ_UD1", "Alarmprotocol"};

// Writes the screen rows to a file each time the program waits for a key.
class DumpingKeys : public KeySource {
public:
  DumpingKeys(Terminal &t, const Screen &s, std::string path) : t_(t), s_(s), path_(path) {}
  bool keyPressed() override { return t_.keyPressed(); }
  uint16_t readKey() override {
    if (!path_.empty()) {
      t_.refresh();
      std::string tmp = path_ + ".tmp";
      if (FILE *f = std::fopen(tmp.c_str(), "w")) {
        std::fputs(dumpScreen(s_).c_str(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), path_.c_str());
      }
    }
    return t_.readKey();
  }

private:
  Terminal &t_;
  const Screen &s_;
  std::string path_;
};

} // namespace

int main(int argc, char **argv) {
  std::string dumpPath, pidPath;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc)
      dumpPath = argv[++i];
    else if (std::strcmp(argv[i], "--pid") == 0 && i + 1 < argc)
      pidPath = argv[++i];
    else {
      std::fprintf(stderr, "usage: ui-demo [--dump FILE] [--pid FILE]\n");
      return 2;
    }
  }
  if (!pidPath.empty())
    if (FILE *f = std::fopen(pidPath.c_str(), "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
      std::fclose(f);
    }

  Screen screen;
  Terminal terminal(screen);
  std::string error;
  if (!terminal.open({}, error)) {
    std::fprintf(stderr, "ui-demo: %s\n", error.c_str());
    return 1;
  }
  DumpingKeys keys(terminal, screen, dumpPath);
  Console console(screen, &terminal);
  Ui ui(screen, console, keys, terminal, terminal.monochrome());

  console.setTextAttr(0x70);
  console.clearWindow();
  writeTextAt(screen, 1, 1, 0x1F, fitText(" ui-demo: M-Bus console screen", 80));
  fillChars(screen, 21, 3, 0xB3, 1);
  for (int y = 3; y <= 25; ++y)
    fillChars(screen, 21, y, 0xB3, 1);
  // Characters that must reach the terminal as their code page 437 glyphs.
  writeTextAt(screen, 22, 2, 0x70,
              "CP437: \x84\x94\x81\x8E\x99\x9A\xE1 \xF8\xE6\xB1\xDB \x01\x1B\x7F");

  Menu menu;
  defineMenu(
      menu, [](int n) { return kItems.at(static_cast<size_t>(n - 1)); },
      static_cast<int>(kItems.size()), ui.monochrome);
  menu.title = "Main-Menu";
  menu.footer = "Quit: <ESC>";
  menu.x = 2;
  menu.y = 3;
  menu.shadow = false;
  menu.titleSeparator = true;

  console.window(22, 3, 80, 25);
  for (;;) {
    saveCursor(ui);
    bool chosen = runMenu(ui, menu);
    restoreCursor(ui);
    if (chosen) {
      console.write("Chosen: " + kItems.at(static_cast<size_t>(menu.current - 1)));
      console.lineEnd();
      if (menu.current == 9)
        console.clearWindow();
      continue;
    }
    console.write("Terminate Program (Y/n) ?");
    uint16_t k = waitKey(ui);
    uint8_t c = keyChar(k);
    if (k == key::Enter || c == 'J' || c == 'Y' || c == 'j' || c == 'y')
      break;
    console.gotoXY(1, console.whereY());
    console.clearToEndOfLine();
    if (c == 'e') { // a prompt read with the line reader
      console.write("Name: ");
      std::string name = readLine(console, keys, 20);
      console.write("Hello, " + name);
      console.lineEnd();
    }
  }
  terminal.close();
  return 0;
}

// Screen renderer: bytes sent to the terminal for one menu key and for an
// idle screen, and the CPU time of handling and drawing one key. The
// renderer draws into a pipe as an xterm-256color of 80 x 25; the bytes are
// counted as they leave ncurses.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ui/console.h"
#include "ui/menu.h"
#include "ui/screen.h"
#include "ui/terminal.h"
#include "ui/toolkit.h"

namespace {

using namespace mbus;

const std::vector<std::string> kItems = {
    "Slave Search", "Data Request", "SND_NKE",      "REQ_UD2", "Select",       "Baudrate",
    "RAM Write",    "Show Buffer",  "Clear Screen", "REQ_UD1", "Alarmprotocol"};

// The renderer writing into a pipe whose bytes are counted.
struct CountedTerminal {
  CountedTerminal() {
    setenv("LINES", "25", 1);
    setenv("COLUMNS", "80", 1);
    if (::pipe(fds) != 0)
      std::abort();
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    out = ::fdopen(fds[1], "w");
    in = std::fopen("/dev/null", "r");
    TerminalOptions o;
    o.out = out;
    o.in = in;
    o.termType = "xterm-256color";
    o.handleSignals = false;
    std::string error;
    if (!renderer.open(o, error)) {
      std::fprintf(stderr, "ui_bench: %s\n", error.c_str());
      std::abort();
    }
    drain();
  }
  ~CountedTerminal() {
    renderer.close();
    std::fclose(out);
    std::fclose(in);
    ::close(fds[0]);
  }
  // Bytes written since the last call.
  size_t drain() {
    size_t total = 0;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
      total += static_cast<size_t>(n);
    return total;
  }

  int fds[2] = {-1, -1};
  FILE *out = nullptr;
  FILE *in = nullptr;
  ScreenRenderer renderer;
};

// Keys for the menu: each key is drawn before it is handed over, as the
// terminal's key reader does, and the bytes of each draw are counted.
class ScriptedKeys : public KeySource {
public:
  ScriptedKeys(CountedTerminal &t, const Screen &s) : t_(t), s_(s) {}
  void script(std::vector<uint16_t> keys) {
    keys_ = std::move(keys);
    next_ = 0;
  }
  bool keyPressed() override { return false; }
  uint16_t readKey() override {
    t_.renderer.draw(s_);
    size_t bytes = t_.drain();
    if (next_ > 0 && keys_[next_ - 1] == key::Down) {
      downBytes += bytes;
      ++downs;
    }
    return next_ < keys_.size() ? keys_[next_++] : key::Esc;
  }

  size_t downBytes = 0, downs = 0;

private:
  CountedTerminal &t_;
  const Screen &s_;
  std::vector<uint16_t> keys_;
  size_t next_ = 0;
};

struct NoBeep : Beeper {
  void beep() override {}
};

// The console's layout: title line, menu column, output window.
void drawLayout(Console &c) {
  c.setTextAttr(0x70);
  c.clearWindow();
  writeTextAt(c.screen(), 1, 1, 0x70, fitText(" M-Bus console", 80));
  for (int y = 3; y <= 25; ++y)
    fillChars(c.screen(), 21, y, 0xB3, 1);
  c.window(22, 3, 80, 25);
}

Menu mainMenu() {
  Menu m;
  defineMenu(
      m, [](int n) { return kItems.at(static_cast<size_t>(n - 1)); }, 11);
  m.title = "Main-Menu";
  m.footer = "Quit: <ESC>";
  m.x = 2;
  m.y = 3;
  m.shadow = false;
  m.titleSeparator = true;
  return m;
}

void BM_MenuKey(benchmark::State &state) {
  CountedTerminal term;
  Screen screen;
  NoBeep nobeep;
  Console console(screen, &nobeep);
  ScriptedKeys keys(term, screen);
  Ui ui(screen, console, keys, nobeep);
  drawLayout(console);
  Menu menu = mainMenu();
  term.renderer.draw(screen);
  state.counters["full_screen_bytes"] = static_cast<double>(term.drain());
  // Down and Up between the first items, as a user walks the main menu.
  std::vector<uint16_t> script;
  for (int i = 0; i < 50; ++i) {
    script.push_back(key::Down);
    script.push_back(key::Up);
  }
  size_t handled = 0;
  for (auto _ : state) {
    keys.script(script);
    runMenu(ui, menu);
    handled += script.size() + 1;
  }
  state.SetItemsProcessed(static_cast<int64_t>(handled));
  state.counters["bytes_per_down_key"] =
      keys.downs ? static_cast<double>(keys.downBytes) / static_cast<double>(keys.downs) : 0;
  state.counters["us_per_key"] = benchmark::Counter(
      static_cast<double>(handled), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MenuKey)->Unit(benchmark::kMillisecond);

void BM_IdleScreen(benchmark::State &state) {
  CountedTerminal term;
  Screen screen;
  NoBeep nobeep;
  Console console(screen, &nobeep);
  drawLayout(console);
  term.renderer.draw(screen);
  term.drain();
  size_t bytes = 0;
  int64_t draws = 0;
  for (auto _ : state) {
    term.renderer.draw(screen);
    bytes += term.drain();
    ++draws;
  }
  state.counters["bytes_per_idle_draw"] = static_cast<double>(bytes) / static_cast<double>(draws);
}
BENCHMARK(BM_IdleScreen);

} // namespace

BENCHMARK_MAIN();

// The real renderer in a real terminal: tools/ui-demo runs inside tmux, keys
// are sent with send-keys, and the pane (text and colours) is read back and
// compared with the cells the program dumped, so what the user sees is what
// the screen holds. Also checks that the terminal is put back however the
// program ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/shell_command.h"

namespace {

using mbus::testing::runShell;
using mbus::testing::shellQuote;

namespace fs = std::filesystem;

const std::string kDemo = std::string(MBUS_PROGRAM_DIR) + "/ui-demo";

// A newline at the end adds no empty last element, so "a\n" gives one line, and an empty string
// gives none.
std::vector<std::string> splitLines(const std::string &s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  return lines;
}

// Both sides of a text comparison go through this, so padding at the end of a row makes no
// difference. Only spaces are removed.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ')
    s.pop_back();
  return s;
}

// A file that does not exist yet reads as an empty string. The polling below relies on that: an
// absent dump has no lines and an absent pid file gives 0.
std::string readFile(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls about every 20 ms. The extra call after the deadline counts a condition that became true
// during the last sleep, and it means done runs at least once even for ms = 0.
bool waitFor(const std::function<bool()> &done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// One tmux server of our own on a private socket.
class Tmux {
public:
  // The destructor kills the server, so a copy going out of scope would end the session that the
  // original still uses.
  Tmux(const Tmux &) = delete;
  Tmux &operator=(const Tmux &) = delete;
  Tmux() {
    static int counter = 0;
    // The pid separates test processes running side by side, the counter the servers that one
    // process starts in turn.
    socket_ = "mbus-ui-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  ~Tmux() { tmux("kill-server"); }

  // The empty configuration keeps the user's own tmux settings out. The session is detached, so
  // its size comes from -x and -y and not from a client. The command is quoted as one argument and
  // run by a shell, which is why callers may append "; sleep 60".
  void start(const std::string &command, int width, int height) {
    tmux("-f /dev/null new-session -d -x " + std::to_string(width) + " -y " +
         std::to_string(height) + " " + shellQuote("env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + command));
  }
  // Errors are not reported here: stderr is dropped and the status ignored, so a failed call shows
  // up as missing output in the caller's comparison.
  std::string tmux(const std::string &args) const {
    return runShell("tmux -u -L " + socket_ + " " + args + " 2>/dev/null").out;
  }
  // The argument goes to the shell unquoted, so "Escape y" is sent as two keys.
  void keys(const std::string &k) const { tmux("send-keys " + k); }
  std::vector<std::string> pane() const { return splitLines(tmux("capture-pane -p")); }
  std::string paneWithColours() const { return tmux("capture-pane -p -e"); }

private:
  std::string socket_;
};

// PC attribute of each cell of the pane, parsed from capture-pane -e.
std::vector<std::vector<int>> paneAttrs(const std::string &ansi) {
  // ANSI colour number (red 1, blue 4) to the PC's (blue 1, red 4).
  static const int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // A newline opens the next row, so text that ends in one leaves an empty row at the end. Callers
  // therefore ask for at least 25 rows, not exactly 25.
  std::vector<std::vector<int>> rows(1);
  // Colours and flags are kept across newlines, because an attribute stays in force until a later
  // sequence changes it. The start values make up attribute 07.
  int fg = 7, bg = 0;
  bool blink = false, bold = false;
  for (size_t i = 0; i < ansi.size();) {
    auto c = static_cast<unsigned char>(ansi[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x1B && i + 1 < ansi.size() && ansi[i + 1] == '[') {
      // Skips to the final byte of the escape sequence. Only 'm' changes attributes; other
      // sequences are passed over without producing a cell. An unfinished one puts i past the end
      // and stops the loop.
      size_t j = i + 2;
      while (j < ansi.size() && !(ansi[j] >= 0x40 && ansi[j] <= 0x7E))
        ++j;
      if (j < ansi.size() && ansi[j] == 'm') {
        std::string params = ansi.substr(i + 2, j - i - 2);
        std::istringstream ps(params);
        std::vector<int> ns;
        // An empty parameter means 0, and a sequence with no parameters at all is a reset too.
        for (std::string p; std::getline(ps, p, ';');)
          ns.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
        if (ns.empty())
          ns.push_back(0);
        for (size_t k = 0; k < ns.size(); ++k) {
          int n = ns[k];
          if (n == 0)
            fg = 7, bg = 0, blink = bold = false;
          else if (n == 1)
            bold = true;
          else if (n == 22)
            bold = false;
          else if (n == 5)
            blink = true;
          else if (n == 25)
            blink = false;
          else if (n >= 30 && n <= 37)
            fg = kPc[n - 30];
          else if (n == 39)
            fg = 7;
          else if (n >= 90 && n <= 97)
            fg = kPc[n - 90] + 8;
          else if (n >= 40 && n <= 47)
            bg = kPc[n - 40];
          else if (n == 49)
            bg = 0;
          else if ((n == 38 || n == 48) && k + 2 < ns.size() && ns[k + 1] == 5) {
            // Indexed colours below 16 are mapped, higher ones count as 7. For 38;5;9 the result
            // is kPc[1] + 8 = 12; as a background it is cut to 4, since only three bits are left
            // for it.
            int v = ns[k + 2];
            int pc = v < 8 ? kPc[v] : v < 16 ? kPc[v - 8] + 8 : 7;
            if (n == 38)
              fg = pc;
            else
              bg = pc & 7;
            // Steps over the 5 and the index; otherwise the 5 would be taken for blink.
            k += 2;
          }
        }
      }
      i = j + 1;
    } else {
      // The lead byte gives the length of the UTF-8 character, and each character counts as one
      // cell: a box-drawing character is three bytes but one entry in the row.
      int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
      // Bold raises colours 0 to 7 by 8 and leaves bright ones alone. After "1;31;44" the
      // foreground is 4 + 8 = 12 and the background 1, so the cell is 0x1C; with blink it is 0x9C.
      int f = bold && fg < 8 ? fg + 8 : fg;
      rows.back().push_back(f | bg << 4 | (blink ? 0x80 : 0));
      i += static_cast<size_t>(len);
    }
  }
  return rows;
}

// Gives each test its own temporary directory, through which the demo hands over its screen dump
// and its process id.
struct UiTerminal : ::testing::Test {
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(fs::exists(kDemo)) << kDemo << " was not built";
    // mkdtemp writes the final name over the X's, so this has to be a modifiable array.
    char tmpl[] = "/tmp/mbus-ui-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The directory name is still empty when SetUp skipped or failed before creating it; TearDown
    // runs in those cases too.
    if (!dir.empty())
      fs::remove_all(dir);
  }

  // The dump: 25 text rows, a blank line, 25 rows of hex attributes.
  bool paneMatchesDump(const Tmux &tmux, std::string *why) {
    // Dump and pane are read one after the other while the program may still be drawing, so a
    // single false proves nothing. Callers poll until both agree.
    auto dump = splitLines(readFile(dir / "dump.txt"));
    if (dump.size() < 51) {
      if (why)
        *why = "no screen dump yet";
      return false;
    }
    auto pane = tmux.pane();
    if (pane.size() < 25)
      return false;
    for (int y = 0; y < 25; ++y)
      if (rtrim(pane[static_cast<size_t>(y)]) != rtrim(dump[static_cast<size_t>(y)])) {
        if (why)
          *why = "row " + std::to_string(y + 1) + ": pane \"" + pane[static_cast<size_t>(y)] +
                 "\" cells \"" + dump[static_cast<size_t>(y)] + "\"";
        return false;
      }
    auto attrs = paneAttrs(tmux.paneWithColours());
    if (attrs.size() < 25)
      return false;
    for (int y = 0; y < 25; ++y) {
      // Attribute rows start at index 26, after 25 text rows and the blank line. Each cell takes
      // two hex digits, so cell x begins at 2 * x.
      const std::string &hex = dump[static_cast<size_t>(26 + y)];
      for (int x = 0; x < 80; ++x) {
        int want = std::stoi(hex.substr(static_cast<size_t>(2 * x), 2), nullptr, 16);
        const auto &row = attrs[static_cast<size_t>(y)];
        // A cell missing from the pane becomes -1, which equals no attribute, so a row shorter
        // than 80 cells fails.
        int got = static_cast<size_t>(x) < row.size() ? row[static_cast<size_t>(x)] : -1;
        if (got != want) {
          if (why)
            *why = "attribute at " + std::to_string(x + 1) + "," + std::to_string(y + 1) +
                   ": pane " + std::to_string(got) + " cell " + std::to_string(want);
          return false;
        }
      }
    }
    return true;
  }

  // Each poll may overwrite the reason, so a failure reports the last mismatch described. The
  // expectation is not fatal and the test goes on.
  void expectPaneMatches(const Tmux &tmux, const std::string &after) {
    std::string why;
    bool ok = waitFor([&] { return paneMatchesDump(tmux, &why); });
    EXPECT_TRUE(ok) << "after " << after << ": " << why;
  }

  std::string demo() const {
    return kDemo + " --dump " + (dir / "dump.txt").string() + " --pid " + (dir / "pid").string();
  }

  // Gives 0 until the file has been written. Callers must wait for a positive value, because kill
  // with pid 0 signals the caller's whole process group, the test included.
  pid_t pid() const { return static_cast<pid_t>(std::atoi(readFile(dir / "pid").c_str())); }

  fs::path dir;
};

TEST_F(UiTerminal, PaneShowsTheCellsWhileTheMenuIsUsed) {
  Tmux tmux;
  tmux.start(demo() + "; sleep 60", 100, 30);
  expectPaneMatches(tmux, "start");
  auto pane = tmux.pane();
  ASSERT_GE(pane.size(), 17u);
  // One space and 17 box-drawing characters of three bytes each: 52 bytes for 18 columns.
  EXPECT_EQ(rtrim(pane[2]).substr(0, 1 + 17 * 3), " ┌───────────────┐");
  EXPECT_NE(pane[1].find("CP437: äöüÄÖÜß °µ▒█ ☺←⌂"), std::string::npos);
  // All steps run in one session, so each key acts on the item that the step before left
  // highlighted.
  struct Step {
    const char *keys;
    const char *highlighted;
  } steps[] = {{"Down", "Data Request"}, {"Down", "SND_NKE"},      {"s", "Slave Search"},
               {"e", "Select"},          {"End", "Alarmprotocol"}, {"Enter", "Alarmprotocol"}};
  for (auto &s : steps) {
    tmux.keys(s.keys);
    // Wait until the program has handled the key (its dump shows the item
    // highlighted; the search mark may blink inside the bar), then the pane
    // must show exactly the cells, colours and blink included.
    waitFor([&] {
      auto dump = splitLines(readFile(dir / "dump.txt"));
      // Offsets 4 and 32 are the attributes of columns 2 and 16, counted from 0. These are the
      // first and last cells between the box borders at 1 and 17, so both ends of the bar are
      // tested.
      for (size_t y = 0; y < 25 && 26 + y < dump.size(); ++y)
        if (dump[y].find(s.highlighted) != std::string::npos && dump[26 + y].substr(4, 2) == "07" &&
            dump[26 + y].substr(32, 2) == "07")
          return true;
      return false;
    });
    expectPaneMatches(tmux, s.keys);
  }
  EXPECT_NE(tmux.pane()[2].find("Chosen: Alarmprotocol"), std::string::npos);
}

TEST_F(UiTerminal, SmallTerminalSaysSoUntilResized) {
  Tmux tmux;
  tmux.start(demo() + "; sleep 60", 60, 20);
  EXPECT_TRUE(waitFor([&] {
    auto p = tmux.pane();
    return !p.empty() && rtrim(p[0]) == "terminal too small: 80x25 needed, have 60x20";
  })) << (tmux.pane().empty() ? "" : tmux.pane()[0]);
  // Now larger than the 80x25 the message asks for, so the cells must appear without restarting
  // the program.
  tmux.tmux("resize-window -x 90 -y 26");
  expectPaneMatches(tmux, "resize");
}

TEST_F(UiTerminal, TerminalIsRestoredOnEveryWayOut) {
  // A shell reports a process ended by signal n as 128 + n, for example 130 for SIGINT and 143 for
  // SIGTERM. The pid is used only by the cases that send a signal themselves.
  struct Case {
    const char *what;
    std::function<void(const Tmux &, pid_t)> end;
    int exitCode;
  } cases[] = {
      {"Esc and y", [](const Tmux &t, pid_t) { t.keys("Escape y"); }, 0},
      {"Ctrl+C", [](const Tmux &t, pid_t) { t.keys("C-c"); }, 128 + SIGINT},
      {"SIGTERM", [](const Tmux &, pid_t p) { ::kill(p, SIGTERM); }, 128 + SIGTERM},
      {"SIGHUP", [](const Tmux &, pid_t p) { ::kill(p, SIGHUP); }, 128 + SIGHUP},
      {"SIGSEGV", [](const Tmux &, pid_t p) { ::kill(p, SIGSEGV); }, 128 + SIGSEGV},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Left over from the case before, these files would satisfy the waits below at once, with an
    // old screen and the pid of a process that has ended.
    fs::remove(dir / "dump.txt");
    fs::remove(dir / "stty.txt");
    fs::remove(dir / "pid");
    Tmux tmux;
    auto stty = (dir / "stty.txt").string();
    // The shell ignores SIGINT so that it lives to report how the program ended.
    tmux.start("sh -c " + shellQuote("ulimit -c 0; trap '' INT; stty -a > " + stty + ".before; " +
                                     demo() + "; echo EXIT=$?; stty -a > " + stty + "; sleep 60"),
               100, 30);
    expectPaneMatches(tmux, "start");
    ASSERT_TRUE(waitFor([&] { return pid() > 0; }));
    // Shows that the program did switch the keypad mode; without this the 0 expected at the end
    // would prove nothing.
    EXPECT_EQ(tmux.tmux("display-message -p '#{keypad_flag}'"), "1\n");
    c.end(tmux, pid());
    // The shell creates the file before stty writes to it, so existence alone is not enough.
    ASSERT_TRUE(waitFor([&] { return fs::exists(stty) && fs::file_size(stty) > 0; }));
    EXPECT_EQ(readFile(stty), readFile(stty + ".before"));
    std::string pane;
    // The result is not checked here, since the expectation below fails with the last captured
    // pane in its message.
    waitFor([&] {
      pane.clear();
      for (auto &l : tmux.pane())
        pane += l + "\n";
      return pane.find("EXIT=") != std::string::npos;
    });
    EXPECT_NE(pane.find("EXIT=" + std::to_string(c.exitCode)), std::string::npos) << pane;
    // The program's screen is gone: the terminal left its alternate screen,
    // and the keypad is numeric again.
    EXPECT_EQ(pane.find("Main-Menu"), std::string::npos) << pane;
    EXPECT_EQ(tmux.tmux("display-message -p '#{keypad_flag}'"), "0\n");
  }
}

} // namespace

#include "ui/terminal.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncurses.h>
#include <term.h>
#undef lines
#undef columns
#undef timeout
#undef bell

#include "common/cp437.h"
#include "common/fatal.h"

namespace mbus {

namespace {

// What a signal handler needs to put the terminal back: it may only use
// async-signal-safe calls, so the reset text and the original terminal mode
// are prepared when the terminal is opened.
struct EmergencyRestore {
  volatile sig_atomic_t armed = 0;
  int fd = -1;
  termios saved{};
  char reset[256] = {};
  size_t resetLen = 0;
};
EmergencyRestore emergency;
ScreenRenderer *activeRenderer = nullptr;
volatile sig_atomic_t winchPending = 0;

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousActions[32];

void restoreFromSignal() {
  if (!emergency.armed)
    return;
  emergency.armed = 0;
  if (emergency.resetLen > 0) {
    ssize_t ignored = ::write(emergency.fd, emergency.reset, emergency.resetLen);
    (void)ignored;
  }
  ::tcsetattr(emergency.fd, TCSANOW, &emergency.saved);
}

extern "C" void onFatalSignal(int sig) {
  restoreFromSignal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

extern "C" void onWinch(int) { winchPending = 1; }

const char *capability(const char *name) {
  const char *cap = tigetstr(const_cast<char *>(name));
  return cap == nullptr || cap == reinterpret_cast<char *>(-1) ? nullptr : cap;
}

std::string *capSink = nullptr;
extern "C" int toCapSink(int c) {
  capSink->push_back(static_cast<char>(c));
  return c;
}

// A capability as the bytes to send: tputs turns its padding ("$<50>" in
// vt100's clear) into what the line needs instead of sending it as text.
std::string capabilityText(const char *name) {
  std::string text;
  if (const char *cap = capability(name)) {
    capSink = &text;
    tputs(cap, 1, toCapSink);
    capSink = nullptr;
  }
  return text;
}

void appendCap(const char *name) {
  const std::string cap = capabilityText(name);
  if (emergency.resetLen + cap.size() < sizeof emergency.reset) {
    std::memcpy(emergency.reset + emergency.resetLen, cap.data(), cap.size());
    emergency.resetLen += cap.size();
  }
}

// Whether the terminal type can place the cursor: without that the cells
// cannot be mirrored (a "dumb" terminal would show one stray column).
// Asked before ncurses starts, so that a refused terminal sees no output.
enum class TermCheck { Unknown, NoCursorAddressing, Usable };
TermCheck checkTermType(const char *termType, int fd) {
  int err = 0;
  if (setupterm(termType, fd, &err) != OK)
    return TermCheck::Unknown;
  const bool cup = capability("cup") != nullptr;
  del_curterm(cur_term);
  cur_term = nullptr;
  return cup ? TermCheck::Usable : TermCheck::NoCursorAddressing;
}

// The dispositions from before the terminal was opened (before ncurses adds
// its own), put back when it is closed.
void rememberHandlers() {
  for (int sig : kExitSignals)
    ::sigaction(sig, nullptr, &previousActions[sig]);
  for (int sig : kCrashSignals)
    ::sigaction(sig, nullptr, &previousActions[sig]);
}

void installHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kExitSignals)
    ::sigaction(sig, &sa, nullptr);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : kCrashSignals)
    ::sigaction(sig, &sa, nullptr);
}

void removeHandlers() {
  for (int sig : kExitSignals)
    ::sigaction(sig, &previousActions[sig], nullptr);
  for (int sig : kCrashSignals)
    ::sigaction(sig, &previousActions[sig], nullptr);
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The PC's colour numbers (blue 1, red 4) in curses order (red 1, blue 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

SCREEN *asScreen(void *p) { return static_cast<SCREEN *>(p); }

} // namespace

ScreenRenderer::~ScreenRenderer() { close(); }

bool ScreenRenderer::open(const TerminalOptions &options, std::string &error) {
  if (open_)
    return true;
  // Wide characters need a UTF-8 character type; numbers keep the C locale.
  const char *ctype = std::setlocale(LC_CTYPE, "");
  if (ctype == nullptr ||
      (std::strstr(ctype, "UTF-8") == nullptr && std::strstr(ctype, "utf8") == nullptr))
    std::setlocale(LC_CTYPE, "C.UTF-8");
  FILE *out = options.out ? options.out : stdout;
  FILE *in = options.in ? options.in : stdin;
  int outFd = fileno(out);
  if (options.handleSignals) {
    emergency.fd = outFd;
    if (::tcgetattr(outFd, &emergency.saved) != 0) {
      error = "standard output is not a terminal";
      return false;
    }
    rememberHandlers();
    // Installed before ncurses starts, so that it keeps ours.
    struct sigaction sa {};
    sa.sa_handler = onWinch;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGWINCH, &sa, nullptr);
  }
  const std::string termName =
      options.termType ? options.termType : (std::getenv("TERM") ? std::getenv("TERM") : "(none)");
  const TermCheck check = checkTermType(options.termType, outFd);
  SCREEN *scr = check == TermCheck::Usable ? newterm(options.termType, out, in) : nullptr;
  if (scr == nullptr) {
    error = "cannot use the terminal type " + termName;
    if (check == TermCheck::NoCursorAddressing)
      error += ": it cannot move the cursor";
    return false;
  }
  term_ = scr;
  set_term(scr);
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  // Application keypad mode (smkx, and rmkx at endwin), where the terminal
  // has it: the keypad sends ESC O sequences with Num Lock on too, so keypad
  // 2 reaches the menus as 5032h (down) as on a PC rather than as a plain
  // "2". Keys are read from the file descriptor and decoded here; curses
  // never reads one, so this is all the flag does.
  keypad(stdscr, TRUE);
  // Without an alternate screen the program's screen would stay in the
  // scroll-back with the shell prompt on its last row: clear it at the end.
  clearAtExit_ = capability("rmcup") == nullptr;
  exitText_ = clearAtExit_ ? capabilityText("clear") : std::string();
  // Ctrl+S and Ctrl+Q are keys here, not flow control.
  termios mode{};
  if (::tcgetattr(fileno(in), &mode) == 0) {
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    ::tcsetattr(fileno(in), TCSANOW, &mode);
    def_prog_mode();
  }
  const char *noColor = std::getenv("NO_COLOR");
  mono_ = (noColor != nullptr && *noColor != '\0') || !has_colors();
  if (!mono_) {
    start_color();
    sixteen_ = COLORS >= 16 && COLOR_PAIRS >= 128;
    if (!sixteen_ && (COLORS < 8 || COLOR_PAIRS < 64)) {
      mono_ = true;
    } else {
      // Pair 0 is black on black like every other (foreground, background).
      assume_default_colors(COLOR_BLACK, COLOR_BLACK);
      int fgs = sixteen_ ? 16 : 8;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < fgs; ++fg) {
          int p = bg * fgs + fg;
          if (p == 0)
            continue;
          short f = static_cast<short>(kCursesColour[fg & 7] + (fg & 8));
          init_pair(static_cast<short>(p), f, kCursesColour[bg]);
        }
    }
  }
  if (options.handleSignals) {
    emergency.resetLen = 0;
    appendCap("sgr0");
    appendCap("cnorm");
    appendCap("rmkx");
    appendCap(clearAtExit_ ? "clear" : "rmcup");
    emergency.armed = 1;
    installHandlers();
    activeRenderer = this;
    setFatalCleanup([] {
      if (activeRenderer)
        activeRenderer->close();
    });
  }
  open_ = true;
  handleSignals_ = options.handleSignals;
  outFd_ = outFd;
  valid_ = false;
  shownVisibility_ = -1;
  resized();
  return true;
}

void ScreenRenderer::close() {
  if (!open_)
    return;
  open_ = false;
  set_term(asScreen(term_));
  curs_set(1);
  endwin();
  // endwin has flushed curses' output and sent rmkx; a terminal without an
  // alternate screen is cleared.
  for (size_t done = 0; done < exitText_.size();) {
    const ssize_t n = ::write(outFd_, exitText_.data() + done, exitText_.size() - done);
    if (n <= 0 && errno != EINTR)
      break;
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  delscreen(asScreen(term_));
  term_ = nullptr;
  if (handleSignals_) {
    emergency.armed = 0;
    removeHandlers();
    if (activeRenderer == this)
      activeRenderer = nullptr;
  }
}

int ScreenRenderer::pairOf(uint8_t attr) const {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  return sixteen_ ? bg * 16 + fg : bg * 8 + (fg & 7);
}

void ScreenRenderer::drawCell(int x, int y, Cell c) {
  attr_t a = A_NORMAL;
  short pair = 0;
  int fg = c.attr & 0x0F, bg = (c.attr >> 4) & 0x07;
  if (mono_) {
    if (bg > (fg & 7))
      a |= A_REVERSE;
    if (fg & 8)
      a |= A_BOLD;
  } else {
    pair = static_cast<short>(pairOf(c.attr));
    if (!sixteen_ && (fg & 8))
      a |= A_BOLD;
  }
  if (c.attr & 0x80)
    a |= A_BLINK;
  wchar_t wc[2] = {static_cast<wchar_t>(cp437ToUnicode(c.ch)), L'\0'};
  cchar_t cc{};
  setcchar(&cc, wc, a, pair, nullptr);
  mvwadd_wch(stdscr, y - 1, x - 1, &cc);
}

bool ScreenRenderer::cellsChanged(const Screen &s) const {
  if (!valid_)
    return true;
  int vis = s.cursorHidden() ? 0 : 1;
  return s.cells() != shown_ || vis != shownVisibility_ ||
         (vis && (s.cursorX != shownCursorX_ || s.cursorY != shownCursorY_));
}

void ScreenRenderer::draw(const Screen &s) {
  if (!open_ || tooSmall_)
    return;
  set_term(asScreen(term_));
  bool changed = false;
  for (int i = 0; i < Screen::kCells; ++i) {
    const Cell &c = s.cell(i);
    if (valid_ && shown_[static_cast<size_t>(i)] == c)
      continue;
    drawCell(i % Screen::kWidth + 1, i / Screen::kWidth + 1, c);
    shown_[static_cast<size_t>(i)] = c;
    changed = true;
  }
  int vis = s.cursorHidden() ? 0 : 1;
  if (vis != shownVisibility_) {
    curs_set(vis);
    leaveok(stdscr, vis ? FALSE : TRUE);
    shownVisibility_ = vis;
    changed = true;
  }
  if (vis && (s.cursorX != shownCursorX_ || s.cursorY != shownCursorY_))
    changed = true;
  valid_ = true;
  if (!changed)
    return;
  if (vis)
    wmove(stdscr, s.cursorY - 1, s.cursorX - 1);
  shownCursorX_ = s.cursorX;
  shownCursorY_ = s.cursorY;
  wrefresh(stdscr);
}

void ScreenRenderer::resized() {
  if (!open_)
    return;
  set_term(asScreen(term_));
  winsize ws{};
  if (::ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resize_term(ws.ws_row, ws.ws_col);
  tooSmall_ = LINES < Screen::kHeight || COLS < Screen::kWidth;
  wattrset(stdscr, A_NORMAL);
  werase(stdscr);
  clearok(curscr, TRUE);
  valid_ = false;
  if (tooSmall_) {
    std::string msg = "terminal too small: 80x25 needed, have " + std::to_string(COLS) + "x" +
                      std::to_string(LINES);
    mvwaddnstr(stdscr, 0, 0, msg.c_str(), COLS);
    leaveok(stdscr, TRUE);
    curs_set(0);
    shownVisibility_ = -1;
    wrefresh(stdscr);
  }
}

void ScreenRenderer::bell() {
  if (!open_)
    return;
  set_term(asScreen(term_));
  ::beep();
}

// --- Terminal ------------------------------------------------------------

bool Terminal::open(const TerminalOptions &options, std::string &error) {
  FILE *in = options.in ? options.in : stdin;
  if (!::isatty(fileno(in))) {
    error = "standard input is not a terminal";
    return false;
  }
  if (!renderer_.open(options, error))
    return false;
  inFd_ = fileno(in);
  decoder_.clear();
  lastDrawMs_ = 0;
  return true;
}

void Terminal::close() { renderer_.close(); }

void Terminal::refresh() {
  if (winchPending) {
    winchPending = 0;
    renderer_.resized();
  }
  renderer_.draw(screen_);
  lastDrawMs_ = nowMs();
}

void Terminal::pump(int timeoutMs) {
  pollfd p{inFd_, POLLIN, 0};
  int n = ::poll(&p, 1, timeoutMs);
  if (n < 0 && errno != EINTR)
    return;
  if (winchPending)
    refresh();
  if (n <= 0) {
    if (n == 0 && decoder_.holding() && nowMs() - lastByteMs_ >= kEscapeDelayMs)
      decoder_.timeout();
    return;
  }
  uint8_t buf[256];
  ssize_t got = ::read(inFd_, buf, sizeof buf);
  if (got > 0) {
    for (ssize_t i = 0; i < got; ++i)
      decoder_.feed(buf[i]);
    lastByteMs_ = nowMs();
    return;
  }
  if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    // The terminal is gone (hang-up): nobody can answer a key any more, and
    // waiting on would spin. End as on any other unhandled I/O error.
    int error = got == 0 ? EIO : errno;
    close();
    fatalIoError("reading the terminal", error);
  }
}

bool Terminal::keyPressed() {
  if (!decoder_.hasKey())
    pump(0);
  if (!decoder_.hasKey() && decoder_.holding() && nowMs() - lastByteMs_ >= kEscapeDelayMs)
    decoder_.timeout();
  if (winchPending || (nowMs() - lastDrawMs_ >= 50 && renderer_.cellsChanged(screen_)))
    refresh();
  return decoder_.hasKey();
}

uint16_t Terminal::readKey() {
  refresh();
  while (!decoder_.hasKey()) {
    int timeout = -1;
    if (decoder_.holding()) {
      auto left = kEscapeDelayMs - (nowMs() - lastByteMs_);
      timeout = static_cast<int>(left > 0 ? left : 0);
    }
    pump(timeout);
    if (!decoder_.hasKey() && decoder_.holding() && nowMs() - lastByteMs_ >= kEscapeDelayMs)
      decoder_.timeout();
  }
  return decoder_.popKey();
}

} // namespace mbus

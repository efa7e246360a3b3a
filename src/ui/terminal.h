// The real terminal: a renderer that mirrors the screen's cells with
// ncursesw, and a key source reading the terminal. The 80 x 25 screen stands
// at the top left; a smaller terminal shows one line saying so until it is
// resized. Only cells that changed since the last draw are sent.
//
// The terminal is put back as it was on every way out: close() or the
// destructor, fatalIoError (registered with setFatalCleanup), SIGINT,
// SIGTERM, SIGHUP and the crash signals.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/keys.h"
#include "ui/key_decoder.h"
#include "ui/screen.h"
#include "ui/toolkit.h"

namespace mbus {

struct TerminalOptions {
  // Where the terminal is; none: standard output and input.
  FILE *out = nullptr;
  FILE *in = nullptr;
  // terminfo name; none: $TERM.
  const char *termType = nullptr;
  // Restore the terminal on signals and fatal errors. Off for benchmarks
  // that draw into a byte counter.
  bool handleSignals = true;
};

// Output only: draws the cells through ncursesw.
class ScreenRenderer {
public:
  ScreenRenderer() = default;
  ScreenRenderer(const ScreenRenderer &) = delete;
  ScreenRenderer &operator=(const ScreenRenderer &) = delete;
  ~ScreenRenderer();

  // Starts ncurses on the terminal; false with a reason when it cannot.
  bool open(const TerminalOptions &options, std::string &error);
  // Puts the terminal back; nothing when not open.
  void close();
  bool isOpen() const { return open_; }

  // Set when the terminal has no colours or NO_COLOR is set.
  bool monochrome() const { return mono_; }
  // Sends the cells that changed since the last draw and the cursor.
  void draw(const Screen &s);
  // Everything again (after a resize).
  void invalidate() { valid_ = false; }
  // The terminal's size changed: takes the new size and redraws all.
  void resized();
  bool cellsChanged(const Screen &s) const;
  void bell();

private:
  void drawCell(int x, int y, Cell c);
  int pairOf(uint8_t attr) const;

  bool open_ = false;
  bool mono_ = false;
  bool sixteen_ = false; // 16 colours: bright without bold
  bool valid_ = false;   // the shadow holds what the terminal shows
  bool tooSmall_ = false;
  bool handleSignals_ = false;
  bool clearAtExit_ = false; // no alternate screen to leave
  int outFd_ = -1;
  std::string exitText_; // clear where there is no rmcup
  void *term_ = nullptr; // SCREEN *
  std::array<Cell, Screen::kCells> shown_{};
  int shownCursorX_ = 0, shownCursorY_ = 0;
  int shownVisibility_ = -1;
};

// Renderer and keyboard together: what main creates for the user's terminal.
class Terminal : public KeySource, public Beeper {
public:
  explicit Terminal(Screen &screen) : screen_(screen) {}
  ~Terminal() override { close(); }

  bool open(const TerminalOptions &options, std::string &error);
  void close();
  bool monochrome() const { return renderer_.monochrome(); }
  // Draws the changed cells now.
  void refresh();

  // Also redraws when cells changed and 50 ms have passed since the last
  // draw, so long operations show their progress.
  bool keyPressed() override;
  // Draws, then waits for a key.
  uint16_t readKey() override;
  void beep() override { renderer_.bell(); }

private:
  // Reads what the terminal has sent, waiting at most timeoutMs (-1: until
  // something comes). Handles a resize.
  void pump(int timeoutMs);

  Screen &screen_;
  ScreenRenderer renderer_;
  KeyDecoder decoder_;
  int inFd_ = 0;
  int64_t lastDrawMs_ = 0;
  int64_t lastByteMs_ = 0;
};

} // namespace mbus

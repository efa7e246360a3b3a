/*
 * Runs the renderer against a pipe in place of a real terminal and judges it by the bytes it
 * sends. A test sets up the environment, opens a PipeTerminal, draws a Screen and collects the
 * output with take(). Because take() empties the pipe, calling it between two draws separates the
 * opening output and first full paint from the draw under test. NO_COLOR has to be settled before
 * the PipeTerminal is built, since its constructor already opens the renderer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "ui/screen.h"
#include "ui/terminal.h"
#include "ui/toolkit.h"

namespace mbus {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    // The old value is copied because setenv or unsetenv may invalidate the pointer from getenv.
    // had_ tells a variable that was unset from one that was set but empty.
    if (const char *old = std::getenv(name))
      old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

private:
  const char *name_;
  std::string old_;
  bool had_ = false;
};

// The renderer drawing into a pipe, as an xterm-256color of the given size.
struct PipeTerminal {
  explicit PipeTerminal(const char *lines = "25", const char *cols = "80")
      : lines_("LINES", lines), cols_("COLUMNS", cols) {
    // The non-blocking read end lets take() stop at an empty pipe. Nobody reads while the renderer
    // writes, so the pipe is enlarged to 1 << 20 bytes to keep a full paint from blocking.
    EXPECT_EQ(::pipe(fds), 0);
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
    opened = renderer.open(o, error);
    EXPECT_TRUE(opened) << error;
  }
  ~PipeTerminal() {
    // The renderer closes first, while its streams are still open. fclose(out) also closes fds[1],
    // which leaves only fds[0] to close by hand.
    renderer.close();
    std::fclose(out);
    std::fclose(in);
    ::close(fds[0]);
  }
  std::string take() {
    std::string all;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
      all.append(buf, static_cast<size_t>(n));
    return all;
  }

  ScopedEnv lines_, cols_;
  int fds[2] = {-1, -1};
  FILE *out = nullptr;
  FILE *in = nullptr;
  bool opened = false;
  ScreenRenderer renderer;
};

// What a terminal would print of the output: escape sequences removed.
std::string printedText(const std::string &out) {
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\x1b') {
      text += out[i];
      continue;
    }
    if (i + 1 < out.size() && out[i + 1] == '[') {
      // Stops on the final byte, which the loop's own ++i then skips: ESC [ 5 ; 3 H Q leaves "Q".
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E))
        ++i;
    } else {
      i += 2; // ESC ( B and the like
    }
  }
  return text;
}

TEST(Renderer, SendsOnlyChangedCellsAndNothingWhenIdle) {
  ScopedEnv colour("NO_COLOR", nullptr);
  PipeTerminal t;
  ASSERT_TRUE(t.opened);
  EXPECT_FALSE(t.renderer.monochrome());
  Screen s;
  s.fill({' ', 0x70});
  t.renderer.draw(s);
  t.take();
  t.renderer.draw(s);
  EXPECT_EQ(t.take(), "");
  EXPECT_FALSE(t.renderer.cellsChanged(s));

  writeTextAt(s, 30, 12, 0x70, "Q");
  EXPECT_TRUE(t.renderer.cellsChanged(s));
  t.renderer.draw(s);
  std::string one = t.take();
  // Only the changed cell's character, among cursor and colour sequences.
  EXPECT_EQ(printedText(one), "Q") << one;
  EXPECT_LT(one.size(), 60u) << one;
}

TEST(Renderer, ControlCodesInCellsShowAsGlyphsNeverAsControls) {
  PipeTerminal t;
  ASSERT_TRUE(t.opened);
  Screen s;
  s.fill({' ', 0x07});
  t.renderer.draw(s);
  t.take();
  // An answer byte 1Bh must not start an escape sequence, 07h must not ring.
  writeTextAt(s, 10, 5, 0x07, std::string("\x1b\x07\x0d\x7f\x84", 5));
  t.renderer.draw(s);
  std::string out = t.take();
  // The arrow proves that 1Bh became a glyph; searching for ESC itself would prove nothing, as the
  // renderer's own sequences contain it.
  EXPECT_NE(out.find("←•♪⌂ä"), std::string::npos) << out;
  EXPECT_EQ(out.find('\a'), std::string::npos);
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST(Renderer, SmallTerminalShowsOneLineAndNoCells) {
  // Lines come first here, while the message gives columns first: 60x20.
  PipeTerminal t("20", "60");
  ASSERT_TRUE(t.opened);
  std::string out = t.take();
  EXPECT_NE(out.find("terminal too small: 80x25 needed, have 60x20"), std::string::npos);
  Screen s;
  writeTextAt(s, 1, 1, 0x07, "cells");
  t.renderer.draw(s);
  EXPECT_EQ(t.take().find("cells"), std::string::npos);
}

TEST(Renderer, NoColorMeansMonochrome) {
  ScopedEnv mono("NO_COLOR", "1");
  PipeTerminal t;
  ASSERT_TRUE(t.opened);
  EXPECT_TRUE(t.renderer.monochrome());
}

} // namespace
} // namespace mbus

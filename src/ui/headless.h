// The headless backend: the same screen, console and toolkit state as on a
// terminal, with keys from any KeySource (scripted keys in tests) and the
// beeps counted instead of sounded.
#pragma once

#include "ui/console.h"
#include "ui/screen.h"
#include "ui/toolkit.h"

namespace mbus {

class CountingBeeper : public Beeper {
public:
  void beep() override { ++beeps; }
  int beeps = 0;
};

struct HeadlessUi {
  explicit HeadlessUi(KeySource &keys, bool monochrome = false)
      : ui(screen, console, keys, beeper, monochrome) {}
  HeadlessUi(const HeadlessUi &) = delete;
  HeadlessUi &operator=(const HeadlessUi &) = delete;

  Screen screen;
  CountingBeeper beeper;
  Console console{screen, &beeper};
  Ui ui;
};

} // namespace mbus

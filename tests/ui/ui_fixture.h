// A headless screen with scripted keys, shared by the ui tests.
#pragma once

#include <string>

#include "common/cp437.h"
#include "support/fake_keys.h"
#include "support/virtual_clock.h"
#include "ui/headless.h"
#include "ui/screen_dump.h"

namespace mbus::testing {

struct UiFixture {
  explicit UiFixture(bool monochrome = false) : h(keys, monochrome) {
    h.screen.fill({' ', 0x70});
    h.console.setTextAttr(0x70);
  }
  // Columns x1..x2 of row y as UTF-8.
  std::string text(int y, int x1, int x2) const {
    return cp437ToUtf8(cellText(h.screen, x1, y, x2 - x1 + 1));
  }
  std::string attrs(int y, int x1, int x2) const { return cellAttrs(h.screen, x1, y, x2 - x1 + 1); }
  Ui &ui() { return h.ui; }

  VirtualClock clock;
  FakeKeys keys{clock};
  HeadlessUi h;
};

// n attribute bytes as hex pairs.
inline std::string attrRun(const char *pair, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += pair;
  return s;
}

} // namespace mbus::testing

// File names: how they are found for reading and how they are shown.
#include <gtest/gtest.h>

#include <string>

#include "common/files.h"

namespace {

TEST(FileNames, ShownWithControlCharactersVisible) {
  struct Case {
    const char *what;
    std::string name, shown, utf8;
  } cases[] = {
      {"plain", "sub/meter 1.hex", "sub/meter 1.hex", "sub/meter 1.hex"},
      {"ESC [2J and a bell", "a\x1b[2J\x07.hex", "a^[[2J^G.hex", "a\x1b[2J\x07.hex"},
      {"line end and DEL", "a\nb\x7f", "a^Jb^?", "a\nb\x7f"},
      {"UTF-8 passes", "\xc3\xa9.hex", "\xc3\xa9.hex", "\xc3\xa9.hex"},
      {"a C1 control (U+009B, CSI)", "a\xc2\x9b" "2J", "aM-^[2J", "a\xc2\x9b" "2J"},
      {"Latin-1 byte that is no UTF-8", "\xe9.hex", "M-i.hex", "\\xE9.hex"},
      {"a cut sequence", "\xe2\x82x", "M-bM-^Bx", "\\xE2\\x82x"},
      {"an overlong slash", "\xc0\xaf", "M-@M-/", "\\xC0\\xAF"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(mbus::visibleFileName(c.name), c.shown) << c.what;
    EXPECT_EQ(mbus::utf8FileName(c.name), c.utf8) << c.what;
  }
}

} // namespace
